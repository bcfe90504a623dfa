#include "Frtagofgroup.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "Report_list.h"
#include "Signal_text.h"
#include "Tag_source.h"

namespace {

const char *const kNoLink = "Нет привязки";

}  // namespace

TFrm_TagOfGroup::TFrm_TagOfGroup(QWidget *parent) : QWidget(parent), LV_TagOfGroup(new QTableWidget(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_TagOfGroup);
    SetupReport(LV_TagOfGroup);
    SetReportHeaders(LV_TagOfGroup, {{"Название", 0}, {"Значение", 0}, {"Качество", 0}, {"Время", 0}, {"Источник", 0}});
    // Every column is sized to its contents at each fill.
    LV_TagOfGroup->horizontalHeader()->setStretchLastSection(false);
}

FillResult TFrm_TagOfGroup::Fill(const CAppCore &core, int group) {
    LV_TagOfGroup->setRowCount(0);
    FillResult result = FillResult::Done;
    if (const COPC_Tags_Group *g = GroupAt(core, group)) {
        for (const auto &tag : g->vOPC_Tags) {
            if (!tag->Linked) {
                AddReportRow(LV_TagOfGroup, {tag->Name, kNoLink, kNoLink, kNoLink, kNoLink});
                continue;
            }
            TagSource src;
            sTagData_dll rec{};
            if (!ResolveSource(core, *tag, src) || !src.port->CopySignal(src.devIdx, src.sig, rec)) {
                AddReportRow(LV_TagOfGroup, {tag->Name});
                continue;
            }
            SignalLiveText live;
            const bool goOn = LiveText(rec, live);
            AddReportRow(LV_TagOfGroup, {tag->Name, live.value, live.quality, live.time,
                                         PortText(*src.port) + "." + src.dev->Name + "." + SignalName(src.info())});
            if (!goOn) {
                result = FillResult::Ended;
                break;
            }
        }
    }
    LV_TagOfGroup->resizeColumnsToContents();
    return result;
}
