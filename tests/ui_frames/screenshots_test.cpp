// Renders every frame with sample content to a PNG for a look at the layout
// (the folder is $MARLIN_UI_SHOTS, else /tmp/ui-shots).
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "Detail_panel.h"
#include "Link_stats.h"
#include "frames_fixture.h"

using namespace uitest;

TEST(Screenshots, EveryFrameRendersToPng) {
    // qEnvironmentVariableIsEmpty is true both when MARLIN_UI_SHOTS is unset and when it is set
    // but blank, so a blank export still falls back to /tmp/ui-shots.
    const QString dir = qEnvironmentVariableIsEmpty("MARLIN_UI_SHOTS") ? QStringLiteral("/tmp/ui-shots")
                                                                       : qEnvironmentVariable("MARLIN_UI_SHOTS");
    // mkpath creates every missing parent and also succeeds when the folder already exists, so
    // repeated runs can write into the same folder.
    ASSERT_TRUE(QDir().mkpath(dir));
    FrameCore fx;
    // The first device has four signals of mixed types, so the signal view shows reals, an integer
    // and a boolean side by side.
    fx.AddPort({1, 19200, 2, 1}, {{"Сокол [1]", "sokol_drv.so", 2, {VT_R8, VT_R8, VT_I4, VT_BOOL}},
                                  {"Пихта [4]", "pihta_drv.so", 2, {VT_BOOL, VT_BOOL}}});
    fx.AddPort({2, 9600, 0, 0}, {{"Вега [6]", "vega_drv.so", 3, {VT_R4, VT_UI2}}});
    const FILETIME t = Stamp(2024, 3, 5, 14, 7, 9, 250);
    // Only the first device's signals get records; the false on signal 1 makes its quality differ
    // from the good rows beside it.
    fx.SetRecord(0, 0, 0, VarR8(21.75), true, t);
    fx.SetRecord(0, 0, 1, VarR8(-3.5), false, t);
    fx.SetRecord(0, 0, 2, Var(VT_I4, 1024), true, t);
    fx.SetRecord(0, 0, 3, Var(VT_BOOL, -1), true, t);
    COPC_Tags_Group &g = fx.AddGroup("Котельная");
    fx.AddTag(g, 0, 0, 0);
    fx.AddTag(g, 0, 0, 2);
    // The unlinked tag and the tagless group "Насосная" give the tag and group views their rows
    // without a source or content.
    fx.AddUnlinkedTag(g, "Резерв");
    fx.AddGroup("Насосная");
    // The Pihta has stopped answering and has been demoted.
    LinkStats &pihta = fx.core->Ports()[0]->vCDivObj[1]->Stats;
    // Three timeouts, one late reply and the demoted flag fill statistics columns that would
    // otherwise show zero or stay blank.
    for (int i = 0; i < 3; ++i) pihta.Count(ExchangeOutcome::Timeout);
    pihta.CountLate();
    pihta.SetDemoted(true);

    DetailPanel panel(*fx.core);
    // A fixed panel size keeps the PNGs of one run comparable with those of the next.
    panel.resize(640, 320);
    panel.show();
    struct Shot {
        const char *name;
        NodeKind kind;
        int a, b;
    };
    for (const Shot &s : {Shot{"ports", NodeKind::PortsRoot, -1, -1}, Shot{"devices", NodeKind::Port, 0, -1},
                          Shot{"signals", NodeKind::Device, 0, 0}, Shot{"groups", NodeKind::TagsRoot, -1, -1},
                          Shot{"tags", NodeKind::Group, 0, -1}, Shot{"params", NodeKind::Tag, 0, 0}}) {
        panel.ShowFor(s.kind, s.a, s.b);
        // Processing events lets the newly shown frame settle its layout before grab() paints it.
        QApplication::processEvents();
        const QString path = dir + "/frames-" + s.name + ".png";
        // grab() paints the frame into a pixmap without needing it on screen; a failed save prints
        // the path it tried.
        EXPECT_TRUE(panel.VisibleFrame()->grab().save(path)) << path.toStdString();
    }
    // The two statistics views scrolled to their last columns.
    for (const Shot &s :
         {Shot{"ports-scrolled", NodeKind::PortsRoot, -1, -1}, Shot{"devices-scrolled", NodeKind::Port, 0, -1}}) {
        panel.ShowFor(s.kind, s.a, s.b);
        QApplication::processEvents();
        // The first QTableView found under the visible frame is the one that gets scrolled.
        const auto *list = panel.VisibleFrame()->findChild<QTableView *>();
        ASSERT_NE(list, nullptr);
        // The maximum can still grow while pending layout events resize the columns, so the scroll
        // bar is pushed to its maximum again after each round of events.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
        }
        QApplication::processEvents();
        const QString path = dir + "/frames-" + s.name + ".png";
        EXPECT_TRUE(panel.VisibleFrame()->grab().save(path)) << path.toStdString();
    }
    // Rendering every frame must not have raised a single message.
    EXPECT_TRUE(fx.dialogs.texts().empty());
}
