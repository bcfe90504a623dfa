// TF_EventList: the journal window "Журнал событий", non-modal: what went
// wrong (and right again) during live operation, one row per event with its
// time, port, device and text, the newest on top. It keeps the last kMaxRows.
#pragma once

#include <QWidget>

#include <string>

class QTableWidget;

class TF_EventList : public QWidget {
public:
    static constexpr int kMaxRows = 1000;

    explicit TF_EventList(QWidget *parent = nullptr);  // [ui]

    // Puts a row on top, stamped with the local time now; the oldest row
    // goes beyond kMaxRows.
    void Add(const std::string &port, const std::string &device, const std::string &text);  // [ui]

    QTableWidget *LV_Events;
};
