/*
 * Builds the device table for one port. The constructor fixes the columns once: the device name,
 * then the statistics columns in StatsColumnOrder order, then driver and version. Fill clears the
 * rows and adds one row per device of the chosen port.
 */
#include "Frdevofport.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "App_core.h"
#include "Live_health.h"
#include "Signal_text.h"
#include "Report_list.h"

TFrm_DevOfPort::TFrm_DevOfPort(QWidget *parent) : QWidget(parent), LV_DevOfPort(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_DevOfPort);
    SetupReport(LV_DevOfPort);
    // What tells that something is wrong comes first, the driver after.
    std::vector<ReportColumn> columns = {{"Имя устройства", 0}};
    for (size_t i : StatsColumnOrder()) columns.push_back({StatsTitles()[i].c_str(), 0});
    for (const char *c : {"Драйвер", "Версия"}) columns.push_back({c, 0});
    SetReportHeaders(LV_DevOfPort, columns);
    LV_DevOfPort->horizontalHeader()->setStretchLastSection(false);
}

void TFrm_DevOfPort::Fill(const CAppCore &core, int port) {
    LV_DevOfPort->setRowCount(0);
    // A negative or too large position leaves the table empty instead of indexing past the port
    // list.
    if (port < 0 || static_cast<size_t>(port) >= core.Ports().size()) return;
    const CCOM_Obj &obj = *core.Ports()[static_cast<size_t>(port)];
    for (const auto &dev : obj.vCDivObj) {
        std::vector<std::string> cells = {dev->Name};
        // The standing is worked out only in live mode; otherwise an empty state text goes to
        // OrderedStatsCells.
        const std::string state = core.LiveMode ? StandingText(DeviceStanding(obj, *dev)) : "";
        for (std::string &cell : OrderedStatsCells(dev->Stats.Snapshot(), state)) cells.push_back(std::move(cell));
        cells.push_back(dev->DrvName);
        // A device without pInfo gets an empty version cell.
        cells.push_back(dev->pInfo ? std::to_string(dev->pInfo->Version) : std::string());
        AddReportRow(LV_DevOfPort, cells);
    }
    // Each column as wide as its caption and texts: the columns that matter
    // stay in view.
    LV_DevOfPort->resizeColumnsToContents();
}
