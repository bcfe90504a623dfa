// The four snapshot views (ports, devices of a port, groups, tags of a group):
// their columns and the rows taken at the click.
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Detail_panel.h"
#include "Link_stats.h"
#include "Signal_text.h"
#include "filetime.h"
#include "frames_fixture.h"

using namespace uitest;

namespace {

class SnapshotViews : public ::testing::Test {
protected:
    // Each port's values are its number, speed, parity code and stop code: COM3 has two devices,
    // COM7 none, and COM12 one device with parity 9 and stop 5.
    SnapshotViews() {
        fx.AddPort({3, 19200, 2, 1},
                   {{"Сокол [1]", "sokol_drv.so", 2, {VT_R8, VT_I4}}, {"Пихта [4]", "pihta_drv.so", 3, {VT_BOOL}}});
        fx.AddPort({7, 115200, 0, 0});
        fx.AddPort({12, 9600, 9, 5}, {{"Вега [6]", "vega_drv.so", 7, {VT_R4}}});
    }
    FrameCore fx;
    DetailPanel panel{*fx.core};
};

// A port's or device's row: its name, the statistics (those that tell what
// is wrong first), then the rest.
std::vector<std::string> WithStats(std::vector<std::string> row, const LinkStatsSnapshot &s = {}) {
    // The statistics cells, laid out in StatsColumnOrder, go in right after the name; e.g.
    // {"COM3", "19200", "Even", "1,5"} becomes {"COM3", <statistics…>, "19200", "Even", "1,5"}. A
    // default snapshot gives the cells of a port or device that has counted nothing.
    const std::vector<std::string> stats = OrderedStatsCells(s, "");
    row.insert(row.begin() + 1, stats.begin(), stats.end());
    return row;
}

// The expected header is built the same way as the rows: each index of StatsColumnOrder picks its
// title, and these titles go in after the first caption.
std::vector<std::string> WithStatsTitles(std::vector<std::string> titles) {
    std::vector<std::string> stats;
    for (size_t i : StatsColumnOrder()) stats.push_back(StatsTitles()[i]);
    titles.insert(titles.begin() + 1, stats.begin(), stats.end());
    return titles;
}

struct ColumnsCase {
    NodeKind kind;
    std::vector<std::string> captions;
    std::vector<int> fixedWidths;  // 0: left to the style or the contents
};

TEST_F(SnapshotViews, EachViewHasItsColumnsAndFixedWidths) {
    // The two statistics views list no fixed widths; their widths are checked against their
    // contents in StatisticsStandUnderTheirCaptionsAndShowWhole.
    const std::vector<ColumnsCase> cases = {
        {NodeKind::PortsRoot, WithStatsTitles({"Порт", "Скорость", "Чётность", "Стоп бит"}), {}},
        {NodeKind::Port, WithStatsTitles({"Имя устройства", "Драйвер", "Версия"}), {}},
        {NodeKind::Device, {"Имя тэга", "Тип", "Значение", "Время", "Качество"}, {80, 0, 80, 140, 135}},
        {NodeKind::TagsRoot, {"Группы"}, {150}},
        {NodeKind::Group, {"Название", "Значение", "Качество", "Время", "Источник"}, {0, 0, 0, 0, 0}},
        {NodeKind::Tag, {"Параметр", "Значение"}, {130, 140}},
    };
    // Each kind is mapped to its list so that the same checks run on all six views.
    const std::map<NodeKind, QTableView *> lists = {
        {NodeKind::PortsRoot, panel.Frm_COMPortCnt->LV_COMPortCnt},
        {NodeKind::Port, panel.Frm_DevOfPort->LV_DevOfPort},
        {NodeKind::Device, panel.Frm_SigOfDev->LV_DataDev},
        {NodeKind::TagsRoot, panel.Frm_GroupCnt->LV_GroupCnt},
        {NodeKind::Group, panel.Frm_TagOfGroup->LV_TagOfGroup},
        {NodeKind::Tag, panel.Frm_ParOfTag->LV_OPCTagParams},
    };
    for (const ColumnsCase &c : cases) {
        QTableView *list = lists.at(c.kind);
        SCOPED_TRACE(c.captions.front());
        EXPECT_EQ(Headers(*list->model()), c.captions);
        for (size_t i = 0; i < c.fixedWidths.size(); ++i) {
            if (c.fixedWidths[i] == 0) continue;
            EXPECT_EQ(list->columnWidth(static_cast<int>(i)), c.fixedWidths[i]) << "column " << i;
        }
        // A grid, no editing and whole-row selection are expected on every view alike.
        EXPECT_TRUE(list->showGrid());
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    }
}

TEST_F(SnapshotViews, PortsShowNumberSpeedAndLineSettingTexts) {
    panel.ShowFor(NodeKind::PortsRoot, -1, -1);
    // COM12's parity code 9 and stop code 5 have no text, so both cells show the same fallback
    // message.
    EXPECT_EQ(Cells(*panel.Frm_COMPortCnt->LV_COMPortCnt->model()),
              (Table{WithStats({"COM3", "19200", "Even", "1,5"}), WithStats({"COM7", "115200", "None", "1"}),
                     WithStats({"COM12", "9600", "Not correct function param", "Not correct function param"})}));
}

TEST_F(SnapshotViews, DevicesOfTheClickedPortWithDriverAndVersion) {
    // The Pihta has had one exchange that went unanswered.
    LinkStats &pihta = fx.core->Ports()[0]->vCDivObj[1]->Stats;
    // The timeout is counted before the click, and the row is read at the click, so it must show
    // this count.
    pihta.Count(ExchangeOutcome::Timeout);
    panel.ShowFor(NodeKind::Port, 0, -1);
    EXPECT_EQ(Cells(*panel.Frm_DevOfPort->LV_DevOfPort->model()),
              (Table{WithStats({"Сокол [1]", "sokol_drv.so", "2"}),
                     WithStats({"Пихта [4]", "pihta_drv.so", "3"}, pihta.Snapshot())}));
    EXPECT_EQ(pihta.Snapshot().timeouts, 1u);
    // rfind with position 0 is a starts-with test, here on the last cell of the statistics in
    // their unordered layout.
    EXPECT_EQ(StatsCells(pihta.Snapshot()).back().rfind("нет ответа в ", 0), 0u);
    panel.ShowFor(NodeKind::Port, 2, -1);
    EXPECT_EQ(Cells(*panel.Frm_DevOfPort->LV_DevOfPort->model()), (Table{WithStats({"Вега [6]", "vega_drv.so", "7"})}));
    // A port without devices, and a position that names no port (after a
    // deletion): an empty list, nothing read out of range.
    for (int port : {1, 3, -1}) {
        panel.ShowFor(NodeKind::Port, port, -1);
        // The port number is streamed so that a failing case can be told apart.
        EXPECT_EQ(panel.Frm_DevOfPort->LV_DevOfPort->rowCount(), 0) << port;
    }
    EXPECT_TRUE(fx.dialogs.texts().empty());
}

// A device's late replies and its demotion stand under their own captions,
// and in both statistics views every column, the last one that takes what
// the view has left too, is as wide as its caption and its texts need:
// nothing is cut, the view scrolls instead.
TEST_F(SnapshotViews, StatisticsStandUnderTheirCaptionsAndShowWhole) {
    LinkStats &pihta = fx.core->Ports()[0]->vCDivObj[1]->Stats;
    pihta.Count(ExchangeOutcome::Timeout);
    pihta.CountLate();
    pihta.CountLate();
    pihta.SetDemoted(true);
    panel.ShowFor(NodeKind::Port, 0, -1);
    const QTableWidget &devices = *panel.Frm_DevOfPort->LV_DevOfPort;
    const std::vector<std::string> captions = Headers(*devices.model());
    // Columns are looked up by caption, so the checks hold whatever StatsColumnOrder is; a missing
    // column or item returns a marker text that makes the comparison fail with a readable message.
    const auto cell = [&](int row, const std::string &caption) {
        const auto at = std::find(captions.begin(), captions.end(), caption);
        if (at == captions.end()) return std::string("(no column ") + caption + ")";
        const QTableWidgetItem *item = devices.item(row, static_cast<int>(at - captions.begin()));
        return item ? item->text().toStdString() : std::string("(no item)");
    };
    EXPECT_EQ(cell(1, "Поздних"), "2");
    EXPECT_EQ(cell(1, "Состояние"), "демотировано");
    EXPECT_EQ(cell(1, "Без ответа"), "1");
    EXPECT_EQ(cell(0, "Поздних"), "0");
    // The Sokol was never demoted, so its state cell stays empty.
    EXPECT_EQ(cell(0, "Состояние"), "");

    for (NodeKind kind : {NodeKind::PortsRoot, NodeKind::Port}) {
        panel.ShowFor(kind, 0, -1);
        // LV_DevOfPort is a QTableWidget, so it is cast to QTableView to give both branches of ?:
        // the same type.
        QTableView &list = kind == NodeKind::Port ? static_cast<QTableView &>(*panel.Frm_DevOfPort->LV_DevOfPort)
                                                  : *panel.Frm_COMPortCnt->LV_COMPortCnt;
        const QHeaderView &header = *list.horizontalHeader();
        for (int c = 0; c < header.count(); ++c) {
            SCOPED_TRACE(list.model()->headerData(c, Qt::Horizontal).toString().toStdString());
            // A column at least as wide as its header's size hint and as its widest cell's hint
            // cuts neither the caption nor any text.
            EXPECT_GE(list.columnWidth(c), header.sectionSizeHint(c));
            // QTableView redeclares sizeHintForColumn as protected; the cast reaches the public
            // QAbstractItemView declaration, and the call still dispatches to QTableView's
            // override.
            EXPECT_GE(list.columnWidth(c), static_cast<const QAbstractItemView &>(list).sizeHintForColumn(c));
        }
    }
}

TEST_F(SnapshotViews, GroupsInListOrder) {
    fx.AddGroup("Котельная");
    fx.AddGroup("Насосная");
    panel.ShowFor(NodeKind::TagsRoot, -1, -1);
    // Each group is one row with only its name, in the order the groups were added.
    EXPECT_EQ(Cells(*panel.Frm_GroupCnt->LV_GroupCnt->model()), (Table{{"Котельная"}, {"Насосная"}}));
}

TEST_F(SnapshotViews, TagGridFollowsValuesAndFilters) {
    COPC_Tags_Group &g = fx.AddGroup("Котельная");
    // Tags take the name port_device_Ssignal, e.g. port 0, device 0, signal 1 gives "0_0_S1", and
    // their source is port.device.tag.
    fx.AddTag(g, 0, 0, 1);
    fx.AddUnlinkedTag(g, "Резерв");
    fx.AddTag(g, 2, 0, 0);
    const FILETIME t1 = Stamp(2024, 3, 5, 14, 7, 9, 250);
    fx.SetRecord(0, 0, 1, Var(VT_I4, 42), true, t1);
    // The Vega's record is not good and has a zero time, so live mode shows "—" for its value and
    // time and OPC_QUALITY_BAD.
    fx.SetRecord(2, 0, 0, Var(VT_R4, 0), false, FILETIME{});
    COPC_Tags_Group &other = fx.AddGroup("Насосная");
    // A tag in a second group lets the filter show that it searches across groups.
    fx.AddTag(other, 0, 0, 0);
    fx.SetRecord(0, 0, 0, Var(VT_BOOL, -1), false, t1);
    QTableWidget &grid = *panel.Frm_TagOfGroup->LV_TagOfGroup;

    // Configuration mode: nothing is polled, no value or time is shown.
    panel.ShowFor(NodeKind::Group, 0, -1);
    // In configuration mode only the name and the source are filled in; value, quality and time
    // stay "—".
    EXPECT_EQ(Cells(*grid.model())[0], (std::vector<std::string>{"0_0_S1", "—", "—", "—", "COM3.Сокол [1].0_0_S1"}));

    // Live: values, never read as "—", booleans as words, rows by quality;
    // refreshed without a click.
    fx.core->LiveMode = true;
    // The grid is built again after the mode change so that it shows live values.
    panel.ShowFor(NodeKind::Group, 0, -1);
    const Table expected = {
        {"0_0_S1", "42", "OPC_QUALITY_GOOD", TimeText(t1), "COM3.Сокол [1].0_0_S1"},
        {"Резерв", "Нет привязки", "Нет привязки", "Нет привязки", "Нет привязки"},
        {"2_0_S0", "—", "OPC_QUALITY_BAD", "—", "COM12.Вега [6].2_0_S0"},
    };
    EXPECT_EQ(Cells(*grid.model()), expected);
    // Rows are coloured by quality, so the good row 0 and the bad row 2 have different
    // backgrounds.
    EXPECT_NE(grid.item(0, 0)->background(), grid.item(2, 0)->background());
    // The record changes with no click; the wait lets the grid's own refresh timer pick up the 43.
    fx.SetRecord(0, 0, 1, Var(VT_I4, 43), true, t1);
    QTest::qWait(700);
    EXPECT_EQ(grid.item(0, 1)->text().toStdString(), "43");

    // The filter looks through every group, by tag name and by source.
    const struct {
        const char *filter;
        Table rows;
    } cases[] = {
        {"s0", {{"Котельная.2_0_S0"}, {"Насосная.0_0_S0"}}},
        {"вега", {{"Котельная.2_0_S0"}}},
        {"нет такого", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        panel.Frm_TagOfGroup->Filter->setText(QString::fromUtf8(c.filter));
        Table names;
        for (const auto &row : Cells(*grid.model())) names.push_back({row[0]});
        EXPECT_EQ(names, c.rows);
    }
    // A full group.tag filter in lower case leaves only the Насосная tag, whose VT_BOOL -1 reads
    // "true" even though its quality is not good.
    panel.Frm_TagOfGroup->Filter->setText("насосная.0_0_s0");
    ASSERT_EQ(grid.rowCount(), 1);
    EXPECT_EQ(grid.item(0, 1)->text().toStdString(), "true");
    panel.Frm_TagOfGroup->Filter->clear();
    // Clearing the filter brings back the clicked group's three rows.
    EXPECT_EQ(grid.rowCount(), 3);
    // Live mode has left the refresh running; it is stopped here, before the test ends.
    panel.StopTimers();
}

}  // namespace
