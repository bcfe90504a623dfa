/*
 * Builds the journal window around one table and adds rows at the top, trimming from the bottom so
 * at most kMaxRows remain.
 */
#include "Event_list.h"

#include <QDateTime>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Report_list.h"

TF_EventList::TF_EventList(QWidget *parent) : QWidget(parent, Qt::Window), LV_Events(new QTableWidget(this)) {
    setObjectName("TF_EventList");
    setWindowTitle(QString::fromUtf8("Marlin — журнал событий"));
    // A window of its own: it never keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(LV_Events);
    SetupReport(LV_Events);
    SetReportHeaders(LV_Events, {{"Время", 0}, {"Порт", 0}, {"Устройство", 0}, {"Событие", 0}});
    LV_Events->setWordWrap(false);
    resize(820, 360);
}

void TF_EventList::Add(const std::string &port, const std::string &device, const std::string &text) {
    LV_Events->insertRow(0);
    // Local time at insertion, to the second.
    const std::string time = QDateTime::currentDateTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
    const std::string cells[] = {time, port, device, text};
    for (int c = 0; c < 4; ++c) SetCellText(LV_Events, 0, c, cells[c]);
    while (LV_Events->rowCount() > kMaxRows) LV_Events->removeRow(LV_Events->rowCount() - 1);
    // Only time, port and device fit their contents; the event text column keeps its width.
    for (int c = 0; c < 3; ++c) LV_Events->resizeColumnToContents(c);
}
