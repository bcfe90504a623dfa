/*
 * Maps names to status bar labels, creating each on its first Set and appending it after the
 * earlier ones; Text reads a label back.
 */
#include "Status_fields.h"

#include <QLabel>
#include <QStatusBar>

void StatusFields::Set(const std::string &name, const QString &text, const QString &tip) {
    auto it = fields_.find(name);
    if (it == fields_.end()) {
        auto *label = new QLabel(bar_);
        label->setObjectName(QString::fromStdString("status " + name));
        label->setContentsMargins(6, 0, 6, 0);
        bar_->addWidget(label);
        it = fields_.emplace(name, label).first;
    }
    QLabel &label = *it->second;
    // Only a changed text or tooltip is written; visibility follows whether the text is empty.
    if (label.text() != text) label.setText(text);
    if (label.toolTip() != tip) label.setToolTip(tip);
    label.setVisible(!text.isEmpty());
}

QString StatusFields::Text(const std::string &name) const {
    const auto it = fields_.find(name);
    return it == fields_.end() ? QString() : it->second->text();
}
