/*
 * Shows one tag's parameters as a fixed table of ten caption and value rows. Fill first gathers
 * the value texts in an array, resolving a linked tag's source and copying its current record from
 * the port. It then writes all captions and values in one pass, so a failed or ended fill still
 * redraws every row. Timer1 is given its interval here; nothing in this file starts or connects
 * it.
 */
#include "Frparoftag.h"

#include <QVBoxLayout>

#include <array>

#include "Report_list.h"
#include "Signal_text.h"
#include "Tag_source.h"

namespace {

// Indexed by row; the order must match the value slots that Fill sets.
const char *const kCaptions[TFrm_ParOfTag::kRows] = {"Имя",
                                                     "Группа",
                                                     "Порт источника",
                                                     "Устройство источника",
                                                     "Польз. имя устройства",
                                                     "Сигнал источника",
                                                     "Тип сигнала",
                                                     "Значение",
                                                     "Время",
                                                     "Качество"};

const char *const kNoLink = "Нет привязки";

}  // namespace

TFrm_ParOfTag::TFrm_ParOfTag(QWidget *parent)
    : QWidget(parent), LV_OPCTagParams(new QTableWidget(this)), Timer1(new QTimer(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LV_OPCTagParams);
    SetupReport(LV_OPCTagParams);
    SetReportHeaders(LV_OPCTagParams, {{"Параметр", 130}, {"Значение", 140}});
    Timer1->setInterval(kRefreshMs);
}

FillResult TFrm_ParOfTag::Fill(const CAppCore &core, int group, int tag) {
    // The ten rows stay; only their value texts are rewritten.
    std::array<std::string, kRows> values;
    FillResult result = FillResult::Done;
    const COPC_Tag_Obj *t = TagAt(core, group, tag);
    if (!t) {
        result = FillResult::Failed;
    } else {
        values[0] = t->Name;
        // A found tag is taken to imply that its group exists, so GroupAt's result is used without
        // a check.
        values[1] = GroupAt(core, group)->Name;
        TagSource src;
        sTagData_dll rec{};
        // An unlinked tag is not a failure: rows 2 to 9 all read the no-link text, and the result
        // stays Done.
        if (!t->Linked) {
            for (int i = 2; i < kRows; ++i) values[static_cast<size_t>(i)] = kNoLink;
        } else if (!ResolveSource(core, *t, src) || !src.port->CopySignal(src.devIdx, src.sig, rec)) {
            // Rows 2 to 9 stay empty here, while the name and group rows are still shown.
            result = FillResult::Failed;
        } else {
            SignalLiveText live;
            const bool goOn = LiveText(rec, live, core.LiveMode);
            values[2] = PortText(*src.port);
            values[3] = src.dev->DrvName;
            values[4] = src.dev->Name;
            values[5] = SignalName(src.info());
            values[6] = SignalTypeText(src.info());
            values[7] = live.value;
            values[8] = live.time;
            values[9] = live.quality;
            // Even when the result is Ended, the texts that LiveText filled are still written out.
            if (!goOn) result = FillResult::Ended;
        }
    }
    LV_OPCTagParams->setRowCount(kRows);
    for (int i = 0; i < kRows; ++i) {
        SetCellText(LV_OPCTagParams, i, 0, kCaptions[i]);
        SetCellText(LV_OPCTagParams, i, 1, values[static_cast<size_t>(i)]);
    }
    return result;
}
