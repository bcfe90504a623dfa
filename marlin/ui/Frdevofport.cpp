#include "Frdevofport.h"

#include <QVBoxLayout>

#include "App_core.h"
#include "Report_list.h"

TFrm_DevOfPort::TFrm_DevOfPort(QWidget *parent) : QWidget(parent), LV_DevOfPort(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_DevOfPort);
    SetupReport(LV_DevOfPort);
    std::vector<ReportColumn> columns = {{"Имя устройства", 130}, {"Драйвер", 130}, {"Версия", 0}};
    for (const std::string &title : StatsTitles()) columns.push_back({title.c_str(), 0});
    SetReportHeaders(LV_DevOfPort, columns);
}

void TFrm_DevOfPort::Fill(const CAppCore &core, int port) {
    LV_DevOfPort->setRowCount(0);
    if (port < 0 || static_cast<size_t>(port) >= core.Ports().size()) return;
    for (const auto &dev : core.Ports()[static_cast<size_t>(port)]->vCDivObj) {
        std::vector<std::string> cells = {dev->Name, dev->DrvName,
                                          dev->pInfo ? std::to_string(dev->pInfo->Version) : std::string()};
        for (std::string &cell : StatsCells(dev->Stats.Snapshot())) cells.push_back(std::move(cell));
        AddReportRow(LV_DevOfPort, cells);
    }
}
