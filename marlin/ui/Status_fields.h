// The main window's status bar as a set of named text fields. The window
// keeps its own (devices, tags, endpoint); another module may add one by its
// name and set its text (a link's state, say) without knowing the others.
#pragma once

#include <QString>

#include <map>
#include <string>

class QLabel;
class QStatusBar;

class StatusFields {
public:
    explicit StatusFields(QStatusBar *bar) : bar_(bar) {}  // [ui]

    // Sets the text (and tooltip) of the field name, making it, right of the
    // fields made before, on first use. An empty text hides the field.
    void Set(const std::string &name, const QString &text, const QString &tip = QString());  // [ui]
    // The field's text; empty when there is no such field.
    QString Text(const std::string &name) const;  // [ui]

private:
    QStatusBar *bar_;
    std::map<std::string, QLabel *> fields_;
};
