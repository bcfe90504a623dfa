/*
 * Lists group names in a one-column table: the constructor sets the single caption, and Fill
 * empties the rows and adds one row per group, in the core's order.
 */
#include "Frgroupcnt.h"

#include <QVBoxLayout>

#include "App_core.h"
#include "Report_list.h"

TFrm_GroupCnt::TFrm_GroupCnt(QWidget *parent) : QWidget(parent), LV_GroupCnt(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_GroupCnt);
    SetupReport(LV_GroupCnt);
    SetReportHeaders(LV_GroupCnt, {{"Группы", 150}});
}

void TFrm_GroupCnt::Fill(const CAppCore &core) {
    LV_GroupCnt->setRowCount(0);
    for (const auto &g : core.Groups()) AddReportRow(LV_GroupCnt, {g->Name});
}
