// The two live views: the device's signal rows, refreshed in place every
// 500 ms, and a tag's ten parameter rows.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "Detail_panel.h"
#include "filetime.h"
#include "frames_fixture.h"

using namespace uitest;

namespace {

// Member order matters: t0 and t1 come before fx, and fx before panel, which is built on fx's
// core. The constructor body then adds COM5 with one device holding three signals: R8 2.5 good, I4
// -7 bad and BOOL -1 good, all stamped t0.
class LiveViews : public ::testing::Test {
protected:
    LiveViews() {
        // Live operation: configuration mode shows no values at all.
        fx.core->LiveMode = true;
        fx.AddPort({5}, {{"Сокол [1]", "sokol_drv.so", 2, {VT_R8, VT_I4, VT_BOOL}}});
        fx.SetRecord(0, 0, 0, VarR8(2.5), true, t0);
        fx.SetRecord(0, 0, 1, Var(VT_I4, -7), false, t0);
        fx.SetRecord(0, 0, 2, Var(VT_BOOL, -1), true, t0);
    }
    // The signal frame's model, which the device view fills.
    SignalTableModel &model() { return *panel.Frm_SigOfDev->Model; }

    const FILETIME t0 = Stamp(2024, 3, 5, 14, 7, 9, 250);
    const FILETIME t1 = Stamp(2024, 3, 5, 14, 7, 10, 5);
    FrameCore fx;
    DetailPanel panel{*fx.core};
};

TEST_F(LiveViews, DeviceViewShowsOneSignalRowPerSignal) {
    // The columns are name, type, value, TimeText time and quality. While a device is shown, only
    // the signal frame's timer runs.
    panel.ShowFor(NodeKind::Device, 0, 0);
    EXPECT_EQ(Cells(model()), (Table{{"0_0_S0", "VT_R8", "2.5", TimeText(t0), "OPC_QUALITY_GOOD"},
                                     {"0_0_S1", "VT_I4", "-7", TimeText(t0), "OPC_QUALITY_BAD"},
                                     {"0_0_S2", "VT_BOOL", "true", TimeText(t0), "OPC_QUALITY_GOOD"}}));
    EXPECT_TRUE(panel.Frm_SigOfDev->Timer1->isActive());
    EXPECT_EQ(panel.Frm_SigOfDev->Timer1->interval(), 500);
    EXPECT_FALSE(panel.Frm_ParOfTag->Timer1->isActive());
}

TEST_F(LiveViews, DeviceRefreshRewritesOnlyTheChangedCellsOfChangedRows) {
    panel.ShowFor(NodeKind::Device, 0, 0);
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);

    // Nothing changed: nothing is reported.
    panel.FillDetails();
    EXPECT_EQ(changed.count(), 0);

    fx.SetRecord(0, 0, 1, Var(VT_I4, 12), true, t1);
    panel.FillDetails();
    // Value, time and quality changed, so a single signal covers row 1 from the value column to
    // the quality column.
    ASSERT_EQ(changed.count(), 1);
    const QModelIndex from = changed[0][0].value<QModelIndex>();
    const QModelIndex to = changed[0][1].value<QModelIndex>();
    EXPECT_EQ(std::make_pair(from.row(), from.column()), std::make_pair(1, int(SignalTableModel::ColValue)));
    EXPECT_EQ(std::make_pair(to.row(), to.column()), std::make_pair(1, int(SignalTableModel::ColQuality)));
    EXPECT_EQ(Cells(model())[1], (std::vector<std::string>{"0_0_S1", "VT_I4", "12", TimeText(t1), "OPC_QUALITY_GOOD"}));

    // Two neighbouring rows that change are reported as one range.
    fx.SetRecord(0, 0, 0, VarR8(3.25), false, t1);
    fx.SetRecord(0, 0, 1, Var(VT_I4, 13), true, t1);
    panel.FillDetails();
    // Rows 0 and 1 arrive as one signal spanning both rows, not as two signals.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[1][1].value<QModelIndex>().row(), 1);
    EXPECT_EQ(Cells(model())[0],
              (std::vector<std::string>{"0_0_S0", "VT_R8", "3.25", TimeText(t1), "OPC_QUALITY_BAD"}));

    // Every change went through dataChanged: rows were never reset, inserted or removed.
    EXPECT_EQ(reset.count() + inserted.count() + removed.count(), 0);
}

TEST_F(LiveViews, DeviceTimerRefreshesWhileTheDeviceIsShown) {
    panel.ShowFor(NodeKind::Device, 0, 0);
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    fx.SetRecord(0, 0, 2, Var(VT_BOOL, 0), false, t1);
    // 1200 ms spans at least two 500 ms ticks, so the timer alone must have updated row 2.
    QTest::qWait(1200);
    EXPECT_EQ(Cells(model())[2],
              (std::vector<std::string>{"0_0_S2", "VT_BOOL", "false", TimeText(t1), "OPC_QUALITY_BAD"}));
    EXPECT_EQ(reset.count(), 0);

    // Another click stops it: later changes stay out of the hidden list.
    panel.ShowFor(NodeKind::PortsRoot, -1, -1);
    EXPECT_FALSE(panel.Frm_SigOfDev->Timer1->isActive());
    fx.SetRecord(0, 0, 2, Var(VT_BOOL, -1), true, t0);
    QTest::qWait(700);
    EXPECT_EQ(Cells(model())[2][2], "false");
}

struct ParamCase {
    const char *what;
    bool linked;
    std::vector<std::string> values;
};

TEST_F(LiveViews, TagParametersForLinkedAndUnlinkedTags) {
    COPC_Tags_Group &g = fx.AddGroup("Котельная");
    fx.AddTag(g, 0, 0, 1);
    fx.AddUnlinkedTag(g, "Резерв");
    const std::vector<std::string> captions = {"Имя",
                                               "Группа",
                                               "Порт источника",
                                               "Устройство источника",
                                               "Польз. имя устройства",
                                               "Сигнал источника",
                                               "Тип сигнала",
                                               "Значение",
                                               "Время",
                                               "Качество"};
    const std::vector<ParamCase> cases = {
        {"linked",
         true,
         {"0_0_S1", "Котельная", "COM5", "sokol_drv.so", "Сокол [1]", "0_0_S1", "VT_I4", "-7", TimeText(t0),
          "OPC_QUALITY_BAD"}},
        {"unlinked",
         false,
         {"Резерв", "Котельная", "Нет привязки", "Нет привязки", "Нет привязки", "Нет привязки", "Нет привязки",
          "Нет привязки", "Нет привязки", "Нет привязки"}},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The last index picks the tag in the order the tags were added: 0 is linked and 1 is
        // unlinked.
        panel.ShowFor(NodeKind::Tag, 0, c.linked ? 0 : 1);
        EXPECT_TRUE(panel.Frm_ParOfTag->Timer1->isActive());
        Table expected;
        // Each row is a caption followed by its value. For the unlinked tag, every row after the
        // group shows the no-link text.
        for (size_t i = 0; i < captions.size(); ++i) expected.push_back({captions[i], c.values[i]});
        EXPECT_EQ(Cells(*panel.Frm_ParOfTag->LV_OPCTagParams->model()), expected);
    }
    EXPECT_TRUE(fx.dialogs.texts().empty());
}

TEST_F(LiveViews, TagParametersFollowTheSourceEveryTick) {
    COPC_Tags_Group &g = fx.AddGroup("Котельная");
    fx.AddTag(g, 0, 0, 0);
    panel.ShowFor(NodeKind::Tag, 0, 0);
    QTableWidget *list = panel.Frm_ParOfTag->LV_OPCTagParams;
    // Rows 7, 8 and 9 hold the value, time and quality, following the captions above.
    EXPECT_EQ(list->item(7, 1)->text().toStdString(), "2.5");
    fx.SetRecord(0, 0, 0, VarR8(-0.125), false, t1);
    QTest::qWait(1200);
    EXPECT_EQ(list->rowCount(), 10);
    EXPECT_EQ(list->item(7, 1)->text().toStdString(), "-0.125");
    EXPECT_EQ(list->item(8, 1)->text().toStdString(), TimeText(t1));
    EXPECT_EQ(list->item(9, 1)->text().toStdString(), "OPC_QUALITY_BAD");
    // The list still has exactly ten rows and its updates are enabled after the ticks, so the
    // timer rewrote items in place.
    EXPECT_TRUE(list->updatesEnabled());
}

// A value without a text form: the operator is asked once, the live views'
// refresh stops before the question; Yes goes on without refresh, No ends the
// program and the rows stop at that signal.
TEST_F(LiveViews, ValueWithoutTextFormAsksOnceAndStopsTheRefresh) {
    // Both answers run on the same fixture, so the script and the close count are cleared on each
    // pass. VT_ERROR is the value without a text form.
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        fx.dialogs.clear();
        fx.closeRequests = 0;
        fx.SetRecord(0, 0, 1, Var(VT_ERROR, 0), true, t0);
        // The answer is scripted before showing, so the question finds it whether it comes from
        // the first fill or from a tick.
        fx.dialogs.scriptAnswer(yes);
        panel.ShowFor(NodeKind::Device, 0, 0);
        QTest::qWait(700);
        const auto entries = fx.dialogs.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].question);
        EXPECT_NE(entries[0].text.find("Не корректное преобразование типа!"), std::string::npos);
        EXPECT_FALSE(panel.Frm_SigOfDev->Timer1->isActive());
        // With No, the rows stop before the bad signal, leaving the two rows before it. With Yes,
        // all three rows stay.
        EXPECT_EQ(model().rowCount(), yes ? 3 : 2);
        EXPECT_EQ(fx.closeRequests, yes ? 0 : 1);
    }
}

}  // namespace
