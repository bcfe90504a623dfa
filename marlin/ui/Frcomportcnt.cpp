#include "Frcomportcnt.h"

#include <QVBoxLayout>

#include "App_core.h"
#include "Report_list.h"
#include "Signal_text.h"
#include "Zem_conver.h"

TFrm_COMPortCnt::TFrm_COMPortCnt(QWidget *parent) : QWidget(parent), LV_COMPortCnt(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_COMPortCnt);
    SetupReport(LV_COMPortCnt);
    std::vector<ReportColumn> columns = {{"Порт", 0}, {"Скорость", 70}, {"Чётность", 70}, {"Стоп бит", 60}};
    for (const std::string &title : StatsTitles()) columns.push_back({title.c_str(), 0});
    SetReportHeaders(LV_COMPortCnt, columns);
}

void TFrm_COMPortCnt::Fill(const CAppCore &core) {
    LV_COMPortCnt->setRowCount(0);
    for (const auto &port : core.Ports()) {
        if (!port->pMaster) {
            AddReportRow(LV_COMPortCnt, {PortText(*port)});
            continue;
        }
        const CCOM_master &m = *port->pMaster;
        std::vector<std::string> cells = {PortText(*port), std::to_string(m.Speed), ParityText(m.Parity),
                                          StopBitsText(m.StopBits)};
        for (std::string &cell : StatsCells(m.Stats().Snapshot())) cells.push_back(std::move(cell));
        AddReportRow(LV_COMPortCnt, cells);
    }
}
