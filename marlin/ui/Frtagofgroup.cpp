/*
 * Builds the tag grid either from one group or, when the filter box holds text, from all groups.
 * Fill first gathers every row in memory through the addTags lambda, which resolves each tag's
 * source, copies its current record and picks a tint. Only then are the cells written into the
 * table. Items are rewritten in place rather than recreated, so selection and scroll position
 * survive the Timer1 refreshes. Tints are applied only in live mode.
 */
#include "Frtagofgroup.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "Live_health.h"
#include "Report_list.h"
#include "Signal_text.h"
#include "Tag_source.h"

namespace {

const char *const kNoLink = "Нет привязки";

// One gathered row: its five cell texts and its background tint.
struct TagRow {
    std::vector<std::string> cells;
    QColor background;  // invalid: the list's own
};

// Light tints, so that the texts stay readable and a selected row still shows.
QColor RowColour(ValueState s) {
    switch (s) {
    case ValueState::Good: return QColor(0xe2, 0xf4, 0xe2);
    case ValueState::Bad: return QColor(0xf9, 0xd6, 0xd6);
    case ValueState::NeverRead: return QColor(0xe8, 0xe8, 0xe8);
    }
    // Only a value outside the three cases reaches this line; the invalid colour keeps the default
    // background.
    return {};
}

}  // namespace

TFrm_TagOfGroup::TFrm_TagOfGroup(QWidget *parent)
    : QWidget(parent), Filter(new QLineEdit(this)), LV_TagOfGroup(new QTableWidget(this)), Timer1(new QTimer(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Filter->setObjectName("TagFilter");
    Filter->setPlaceholderText(QString::fromUtf8("Поиск тега по имени или источнику во всех группах"));
    Filter->setClearButtonEnabled(true);
    layout->addWidget(Filter);
    layout->addWidget(LV_TagOfGroup);
    SetupReport(LV_TagOfGroup);
    SetReportHeaders(LV_TagOfGroup, {{"Название", 0}, {"Значение", 0}, {"Качество", 0}, {"Время", 0}, {"Источник", 0}});
    // Every column is sized to its contents at each fill.
    LV_TagOfGroup->horizontalHeader()->setStretchLastSection(false);
    Timer1->setInterval(kRefreshMs);
}

FillResult TFrm_TagOfGroup::Fill(const CAppCore &core, int group) {
    const QString filter = Filter->text().trimmed();
    std::vector<TagRow> rows;
    FillResult result = FillResult::Done;
    const auto addTags = [&](const COPC_Tags_Group &g, bool filtered) {
        for (const auto &tag : g.vOPC_Tags) {
            // Filtered rows mix groups, so the group name is put in front: group Boiler with tag
            // T1 shows as Boiler.T1.
            const std::string name = filtered ? g.Name + "." + tag->Name : tag->Name;
            TagSource src;
            // The source is resolved before the filter test, so the filter can match the source
            // text as well as the name.
            const bool resolved = tag->Linked && ResolveSource(core, *tag, src);
            const std::string source =
                resolved ? PortText(*src.port) + "." + src.dev->Name + "." + SignalName(src.info()) : std::string();
            if (filtered && !QString::fromStdString(name).contains(filter, Qt::CaseInsensitive) &&
                !QString::fromStdString(source).contains(filter, Qt::CaseInsensitive))
                continue;
            if (!tag->Linked) {
                rows.push_back({{tag->Name, kNoLink, kNoLink, kNoLink, kNoLink}, {}});
                // The first cell gets name, so that a filtered unlinked tag also shows its group
                // prefix.
                rows.back().cells[0] = name;
                continue;
            }
            sTagData_dll rec{};
            // A linked tag whose source does not resolve, or cannot be copied, keeps its name with
            // empty cells and the default background.
            if (!resolved || !src.port->CopySignal(src.devIdx, src.sig, rec)) {
                rows.push_back({{name, "", "", "", ""}, {}});
                continue;
            }
            SignalLiveText live;
            const bool goOn = LiveText(rec, live, core.LiveMode);
            rows.push_back({{name, live.value, live.quality, live.time, source},
                            core.LiveMode ? RowColour(ValueStateOf(rec)) : QColor()});
            if (!goOn) {
                result = FillResult::Ended;
                // False ends this group and, through the caller's break, every later group; the
                // rows gathered so far are still shown.
                return false;
            }
        }
        return true;
    };
    // Without a filter, an unknown group position gives zero rows.
    if (!filter.isEmpty()) {
        for (const auto &g : core.Groups())
            if (!addTags(*g, true)) break;
    } else if (const COPC_Tags_Group *g = GroupAt(core, group)) {
        addTags(*g, false);
    }
    // Compared before setRowCount changes the count.
    const bool reshaped = LV_TagOfGroup->rowCount() != static_cast<int>(rows.size());
    LV_TagOfGroup->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TagRow &row = rows[static_cast<size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.cells.size()); ++c) {
            SetCellText(LV_TagOfGroup, r, c, row.cells[static_cast<size_t>(c)]);
            QTableWidgetItem *item = LV_TagOfGroup->item(r, c);
            const QBrush brush = row.background.isValid() ? QBrush(row.background) : QBrush();
            // A brush is set only when it differs, so unchanged rows cause no item change on each
            // tick.
            if (item->background() != brush) item->setBackground(brush);
        }
    }
    // A changed row count refits every column; otherwise WidenToContents is called instead.
    if (reshaped)
        LV_TagOfGroup->resizeColumnsToContents();
    else
        WidenToContents(LV_TagOfGroup);
    return result;
}
