// The panel: one frame visible at a time, filling the panel; the timers
// belong to the node clicked; a source that no longer resolves is reported
// once and its refresh stops.
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "Detail_panel.h"
#include "frames_fixture.h"

using namespace uitest;

namespace {

// Port 0: one device with one signal; port 1: a device with two signals and
// one with one. Group 0: a tag on port 1's first device, one on port 0.
void Configure(FrameCore &fx) {
    fx.AddPort({1}, {{"Сокол [1]", "sokol_drv.so", 2, {VT_R8}}});
    fx.AddPort({2}, {{"Кедр [3]", "kedr_drv.so", 2, {VT_I4, VT_I4}}, {"Орлан [2]", "orlan_drv.so", 2, {VT_R4}}});
    COPC_Tags_Group &g = fx.AddGroup("Котельная");
    fx.AddTag(g, 1, 0, 1);
    fx.AddTag(g, 0, 0, 0);
}

class Panel : public ::testing::Test {
protected:
    Panel() {
        Configure(fx);
        fx.core->LiveMode = true;
        panel.stopRunLoop = [this] { ++runLoopStops; };
        panel.resize(600, 400);
        panel.show();
    }
    QWidget *frameOf(NodeKind k) {
        switch (k) {
        case NodeKind::PortsRoot: return panel.Frm_COMPortCnt;
        case NodeKind::Port: return panel.Frm_DevOfPort;
        case NodeKind::Device: return panel.Frm_SigOfDev;
        case NodeKind::TagsRoot: return panel.Frm_GroupCnt;
        case NodeKind::Group: return panel.Frm_TagOfGroup;
        case NodeKind::Tag: return panel.Frm_ParOfTag;
        }
        return nullptr;
    }

    FrameCore fx;
    DetailPanel panel{*fx.core};
    int runLoopStops = 0;
};

TEST_F(Panel, OneFrameVisibleFillingThePanelWithItsTimerOnly) {
    EXPECT_EQ(panel.VisibleFrame(), nullptr);
    EXPECT_FALSE(panel.Frm_SigOfDev->Timer1->isActive());
    EXPECT_FALSE(panel.Frm_ParOfTag->Timer1->isActive());
    struct Click {
        NodeKind kind;
        int a, b;
    };
    for (const Click &c :
         {Click{NodeKind::Device, 1, 0}, Click{NodeKind::PortsRoot, -1, -1}, Click{NodeKind::Tag, 0, 0},
          Click{NodeKind::Port, 1, -1}, Click{NodeKind::Tag, 0, 1}, Click{NodeKind::Device, 0, 0},
          Click{NodeKind::TagsRoot, -1, -1}, Click{NodeKind::Group, 0, -1}}) {
        panel.ShowFor(c.kind, c.a, c.b);
        QApplication::processEvents();
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(panel.VisibleFrame(), frameOf(c.kind));
        EXPECT_EQ(frameOf(c.kind)->geometry(), panel.rect());
        EXPECT_EQ(panel.Frm_SigOfDev->Timer1->isActive(), c.kind == NodeKind::Device);
        EXPECT_EQ(panel.Frm_ParOfTag->Timer1->isActive(), c.kind == NodeKind::Tag);
    }
    EXPECT_TRUE(fx.dialogs.texts().empty());
}

struct VanishCase {
    const char *what;
    NodeKind kind;
    int a, b;
    std::function<void(FrameCore &)> remove;  // the deletion that leaves the view without its source
    const char *message;
    int runLoopStops;
};

TEST(PanelVanish, SourceThatDisappearsIsReportedOnceAndStopsTheRefresh) {
    const std::vector<VanishCase> cases = {
        {"tag's port deleted", NodeKind::Tag, 0, 0, [](FrameCore &f) { f.core->Ports().pop_back(); },
         kTagSourceGoneText, 0},
        {"tag's device deleted", NodeKind::Tag, 0, 0,
         [](FrameCore &f) { f.core->Ports()[1]->vCDivObj.erase(f.core->Ports()[1]->vCDivObj.begin()); },
         kTagSourceGoneText, 0},
        {"tag deleted", NodeKind::Tag, 0, 1, [](FrameCore &f) { f.core->Groups()[0]->vOPC_Tags.pop_back(); },
         kTagSourceGoneText, 0},
        {"device's port deleted", NodeKind::Device, 1, 1, [](FrameCore &f) { f.core->Ports().pop_back(); },
         kDeviceDataFailedText, 1},
        {"device deleted", NodeKind::Device, 1, 1, [](FrameCore &f) { f.core->Ports()[1]->vCDivObj.pop_back(); },
         kDeviceDataFailedText, 1},
    };
    for (const VanishCase &c : cases) {
        SCOPED_TRACE(c.what);
        FrameCore fx;
        Configure(fx);
        int stops = 0;
        DetailPanel p(*fx.core);
        p.stopRunLoop = [&stops] { ++stops; };
        p.ShowFor(c.kind, c.a, c.b);
        QTest::qWait(600);
        EXPECT_TRUE(fx.dialogs.texts().empty());
        c.remove(fx);
        QTest::qWait(1300);  // two ticks or more
        EXPECT_EQ(fx.dialogs.texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(p.Frm_SigOfDev->Timer1->isActive());
        EXPECT_FALSE(p.Frm_ParOfTag->Timer1->isActive());
        EXPECT_EQ(stops, c.runLoopStops);
    }
}

TEST_F(Panel, ClickOnAVanishedSourceReportsAtOnceWithoutStartingTheRefresh) {
    panel.ShowFor(NodeKind::Device, 1, 2);
    EXPECT_EQ(fx.dialogs.texts(), std::vector<std::string>{kDeviceDataFailedText});
    EXPECT_EQ(panel.Frm_SigOfDev->Model->rowCount(), 0);
    EXPECT_EQ(runLoopStops, 1);

    fx.dialogs.clear();
    fx.core->Groups()[0]->vOPC_Tags[0]->SigIdx = 5;  // past the device's signals
    panel.ShowFor(NodeKind::Tag, 0, 0);
    QTest::qWait(700);
    EXPECT_EQ(fx.dialogs.texts(), std::vector<std::string>{kTagSourceGoneText});
    EXPECT_FALSE(panel.Frm_ParOfTag->Timer1->isActive());
}

// The refresh follows the tree's selection of the moment: moved by keyboard to
// a device with more signals than the list has rows, it reports the failure.
TEST_F(Panel, RefreshFollowsTheSelectionOfTheMoment) {
    NodeRef selected{NodeKind::Device, 1, 1};  // one signal
    panel.selectedNode = [&selected](NodeRef &n) {
        n = selected;
        return true;
    };
    panel.ShowFor(NodeKind::Device, 1, 1);
    ASSERT_EQ(panel.Frm_SigOfDev->Model->rowCount(), 1);
    selected = {NodeKind::Device, 0, 0};  // also one signal: its values fill the row
    fx.SetRecord(0, 0, 0, Var(VT_R8, 0), true, FILETIME{});
    panel.FillDetails();
    EXPECT_EQ(Cells(*panel.Frm_SigOfDev->Model)[0][4], "OPC_QUALITY_GOOD");
    EXPECT_TRUE(fx.dialogs.texts().empty());

    selected = {NodeKind::Device, 1, 0};  // two signals
    QTest::qWait(700);
    EXPECT_EQ(fx.dialogs.texts(), std::vector<std::string>{kDeviceDataFailedText});
    EXPECT_FALSE(panel.Frm_SigOfDev->Timer1->isActive());
    EXPECT_EQ(runLoopStops, 1);
}

}  // namespace
