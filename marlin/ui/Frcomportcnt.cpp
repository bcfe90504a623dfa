/*
 * Shows one table row per core port: the port text, then the statistics columns in
 * StatsColumnOrder, then speed, parity and stop bits. The constructor builds the headers once.
 * Each call to Fill clears the table and rebuilds every row from the core as it is now.
 */
#include "Frcomportcnt.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "App_core.h"
#include "Live_health.h"
#include "Report_list.h"
#include "Signal_text.h"
#include "Zem_conver.h"

TFrm_COMPortCnt::TFrm_COMPortCnt(QWidget *parent) : QWidget(parent), LV_COMPortCnt(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_COMPortCnt);
    SetupReport(LV_COMPortCnt);
    // What tells that something is wrong comes first, the line settings after.
    std::vector<ReportColumn> columns = {{"Порт", 0}};
    for (size_t i : StatsColumnOrder()) columns.push_back({StatsTitles()[i].c_str(), 0});
    for (const char *c : {"Скорость", "Чётность", "Стоп бит"}) columns.push_back({c, 0});
    SetReportHeaders(LV_COMPortCnt, columns);
    // Without stretching, resizeColumnsToContents sizes the last column as well.
    LV_COMPortCnt->horizontalHeader()->setStretchLastSection(false);
}

void TFrm_COMPortCnt::Fill(const CAppCore &core) {
    LV_COMPortCnt->setRowCount(0);
    for (const auto &port : core.Ports()) {
        if (!port->pMaster) {
            // A port with no master gets only its port cell; the other cells stay empty.
            AddReportRow(LV_COMPortCnt, {PortText(*port)});
            continue;
        }
        const CCOM_master &m = *port->pMaster;
        std::vector<std::string> cells = {PortText(*port)};
        // Configuration mode passes an empty state text; only live mode adds the port's standing.
        const std::string state = core.LiveMode ? StandingText(PortStanding(*port)) : "";
        for (std::string &cell : OrderedStatsCells(m.Stats().Snapshot(), state)) cells.push_back(std::move(cell));
        for (std::string cell : {std::to_string(m.Speed), ParityText(m.Parity), StopBitsText(m.StopBits)})
            cells.push_back(std::move(cell));
        AddReportRow(LV_COMPortCnt, cells);
    }
    // Each column as wide as its caption and texts: the columns that matter
    // stay in view.
    LV_COMPortCnt->resizeColumnsToContents();
}
