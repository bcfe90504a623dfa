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
    SetReportHeaders(LV_COMPortCnt, {{"Порт", 0}, {"Скорость", 70}, {"Чётность", 70}, {"Стоп бит", 60}});
}

void TFrm_COMPortCnt::Fill(const CAppCore &core) {
    LV_COMPortCnt->setRowCount(0);
    for (const auto &port : core.vCOM_Objects) {
        if (!port->pMaster) {
            AddReportRow(LV_COMPortCnt, {PortText(*port)});
            continue;
        }
        const CCOM_master &m = *port->pMaster;
        AddReportRow(LV_COMPortCnt,
                     {PortText(*port), std::to_string(m.Speed), ParityText(m.Parity), StopBitsText(m.StopBits)});
    }
}
