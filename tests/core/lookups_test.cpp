// Display look-ups, value-to-text conversion with its dialog, tree positions.
#include <gtest/gtest.h>

#include "Config_tree.h"
#include "Zem_conver.h"
#include "dialogs.h"
#include "variant.h"

namespace {

// Named types map to their own names. Any other value, including VT_CY, VT_ERROR, VT_EMPTY and
// 0x2005, gives "Неизвестный".
TEST(Lookups, VarTypeNames) {
    const std::pair<VARTYPE, const char *> cases[] = {
        {VT_I2, "VT_I2"},          {VT_I4, "VT_I4"},          {VT_R4, "VT_R4"},        {VT_R8, "VT_R8"},
        {VT_DATE, "VT_DATE"},      {VT_BSTR, "VT_BSTR"},      {VT_BOOL, "VT_BOOL"},    {VT_I1, "VT_I1"},
        {VT_UI1, "VT_UI1"},        {VT_UI2, "VT_UI2"},        {VT_UI4, "VT_UI4"},      {VT_I8, "VT_I8"},
        {VT_UI8, "VT_UI8"},        {VT_INT, "VT_INT"},        {VT_UINT, "VT_UINT"},    {VT_CY, "Неизвестный"},
        {VT_ERROR, "Неизвестный"}, {VT_EMPTY, "Неизвестный"}, {0x2005, "Неизвестный"},
    };
    for (const auto &[vt, text] : cases) {
        EXPECT_EQ(VarTypeName(vt), text) << vt;
        // Read from the first 16 bits of a type area, as a signal description holds it.
        uint8_t area[16] = {static_cast<uint8_t>(vt), static_cast<uint8_t>(vt >> 8)};
        // The area overload reads the type from the first two bytes, low byte first, so 0x2005 is
        // stored as 0x05 then 0x20.
        EXPECT_EQ(VarTypeName(area), text) << vt;
    }
}

// The whole 16-bit code must equal a known quality. 193 is 192 with a limit bit and so is not
// GOOD, and codes matching none, such as 1 and 0xFFFF, give BAD.
TEST(Lookups, QualityNamesCompareTheWholeCode) {
    const std::pair<uint16_t, const char *> cases[] = {
        {0, "OPC_QUALITY_BAD"},
        {1, "OPC_QUALITY_BAD"},  // a raw driver quality flag
        {4, "OPC_QUALITY_CONFIG_ERROR"},
        {24, "OPC_QUALITY_COMM_FAILURE"},
        {32, "OPC_QUALITY_WAITING_FOR_INITIAL_DATA"},
        {88, "OPC_QUALITY_SUB_NORMAL"},
        {192, "OPC_QUALITY_GOOD"},
        {193, "OPC_QUALITY_BAD"},  // limit bits set
        {216, "OPC_QUALITY_LOCAL_OVERRIDE"},
        {0xFFFF, "OPC_QUALITY_BAD"},
    };
    for (const auto &[q, text] : cases) EXPECT_EQ(QualityName(q), text) << q;
}

TEST(Lookups, LineSettingTexts) {
    // Parity and stop-bit codes outside their tables, such as -1, 5 or 3, give the error text.
    EXPECT_EQ(ParityText(0), "None");
    EXPECT_EQ(ParityText(3), "Mark");
    EXPECT_EQ(ParityText(4), "Space");
    EXPECT_EQ(ParityText(5), "Not correct function param");
    EXPECT_EQ(ParityText(-1), "Not correct function param");
    EXPECT_EQ(StopBitsText(0), "1");
    EXPECT_EQ(StopBitsText(1), "1,5");
    EXPECT_EQ(StopBitsText(2), "2");
    EXPECT_EQ(StopBitsText(3), "Not correct function param");

    // Speeds from 14400 to 115200 map to indices 1 to 6 in rising order. 9600 maps to 0, as do
    // 4800 and 230400.
    const std::pair<uint32_t, int> speeds[] = {{9600, 0},  {4800, 0},  {14400, 1},  {19200, 2}, {38400, 3},
                                               {56000, 4}, {57600, 5}, {115200, 6}, {230400, 0}};
    for (const auto &[baud, index] : speeds) EXPECT_EQ(SpeedIndex(baud), index) << baud;
}

// The result keeps the path up to and including the last separator before its final character;
// with none, it is empty.
TEST(Lookups, DirOf) {
    const std::pair<const char *, const char *> cases[] = {
        {"/opt/marlin/marlin", "/opt/marlin/"},
        {"/opt/marlin/", "/opt/"},  // a separator at the very end does not count
        {"marlin", ""},
        {"marlin/", ""},
        {"/marlin", "/"},
        {"", ""},
    };
    for (const auto &[path, dir] : cases) EXPECT_EQ(DirOf(path), dir) << path;
}

// The hooks count what the conversion's dialog does.
class VariantText : public ::testing::Test {
protected:
    void SetUp() override {
        SetStopLiveTimersHook([this] { ++timersStopped; });
        SetCloseMainWindowHook([this] { ++windowClosed; });
        // Initialised so VariantClear in TearDown is valid even in a test that never writes out.
        VariantInit(&out);
    }
    void TearDown() override {
        // Hooks go back to nullptr so later tests don't call into this destroyed fixture.
        SetStopLiveTimersHook(nullptr);
        SetCloseMainWindowHook(nullptr);
        VariantClear(&out);
    }
    ScriptedDialogs dialogs;
    ScopedDialogService scoped{dialogs};
    int timersStopped = 0;
    int windowClosed = 0;
    VARIANT out;
};

// A double converts to a BSTR of its text, "21.5", without asking anything or stopping timers.
TEST_F(VariantText, ConvertibleValueNeedsNoDialog) {
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = 21.5;
    EXPECT_TRUE(VariantToText(&out, &v));
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(out.bstrVal), "21.5");
    EXPECT_TRUE(dialogs.entries().empty());
    EXPECT_EQ(timersStopped, 0);
}

// Two answers are queued, Yes then No. Each call on an unconvertible value asks once and stops the
// live timers whatever the answer. Yes returns true and keeps the window; No returns false and
// closes it.
TEST_F(VariantText, UnconvertibleValueAsksOncePerCallAndTheAnswerDecides) {
    VARIANT v{};
    v.vt = VT_ERROR;
    dialogs.scriptAnswer(true);
    dialogs.scriptAnswer(false);

    EXPECT_TRUE(VariantToText(&out, &v));
    ASSERT_EQ(dialogs.entries().size(), 1u);
    EXPECT_TRUE(dialogs.entries()[0].question);
    EXPECT_EQ(dialogs.entries()[0].text,
              "Не корректное преобразование типа!\n\nДостоверность данных не гарантируется.\n"
              "Обратитесь к разработчикам.\n\nПродолжить работу?");
    EXPECT_EQ(timersStopped, 1);
    EXPECT_EQ(windowClosed, 0);

    EXPECT_FALSE(VariantToText(&out, &v));
    EXPECT_EQ(dialogs.entries().size(), 2u);
    EXPECT_EQ(timersStopped, 2);
    EXPECT_EQ(windowClosed, 1);
}

TEST(TreePositions, LevelRunRootIndexChildIndex) {
    // Ports side, then the variables side, as the window shows them.
    const ConfigTree tree = {
        {0, "COM порты"},  {1, "COM1"},   {2, "Sokol [1]"}, {2, "Kedr [2]"}, {1, "COM2"},
        {0, "Переменные"}, {1, "Группа"}, {2, "t1"},        {2, "t2"},       {2, "t3"},
    };
    // RootIndex gives the position of the n-th level-0 node, and 0 when there is none, the same
    // value as the first root's position.
    EXPECT_EQ(RootIndex(tree, 0), 0);
    EXPECT_EQ(RootIndex(tree, 1), 5);
    EXPECT_EQ(RootIndex(tree, 2), 0);  // none
    // ChildIndex gives the position of the n-th level-1 node under the root at the given position.
    // It returns 0 when there is none, and also when that position is not a root.
    EXPECT_EQ(ChildIndex(tree, 0, 0), 1);
    EXPECT_EQ(ChildIndex(tree, 0, 1), 4);
    EXPECT_EQ(ChildIndex(tree, 0, 2), 0);
    EXPECT_EQ(ChildIndex(tree, 5, 0), 6);
    EXPECT_EQ(ChildIndex(tree, 1, 0), 0);  // not a top-level node
    // LevelRun counts nodes of the given level from start until end or a node of another level.
    // From 2 it counts Sokol and Kedr, then COM2 stops it; from 7 it counts t1 to t3; an end of 20
    // is cut to the tree's 10.
    EXPECT_EQ(LevelRun(tree, 2, 10, 2), 2);
    EXPECT_EQ(LevelRun(tree, 7, 10, 2), 3);
    EXPECT_EQ(LevelRun(tree, 7, 9, 2), 2);   // stops before end
    EXPECT_EQ(LevelRun(tree, 1, 10, 2), 0);  // first node of another level
    EXPECT_EQ(LevelRun(tree, 9, 20, 2), 1);  // end past the tree
}

TEST(TreePositions, NodeReferencesAndPositionsRoundTrip) {
    const ConfigTree tree = {
        {0, "COM порты"},  {1, "COM1"},   {2, "Sokol [1]"}, {2, "Kedr [2]"}, {1, "COM2"},
        {0, "Переменные"}, {1, "Группа"}, {2, "t1"},        {2, "t2"},       {2, "t3"},
    };
    // Devices are indexed within their port and tags within their group. The roots carry -1 in
    // both slots.
    const NodeRef byPosition[] = {
        {NodeKind::PortsRoot, -1, -1}, {NodeKind::Port, 0, -1},      {NodeKind::Device, 0, 0}, {NodeKind::Device, 0, 1},
        {NodeKind::Port, 1, -1},       {NodeKind::TagsRoot, -1, -1}, {NodeKind::Group, 0, -1}, {NodeKind::Tag, 0, 0},
        {NodeKind::Tag, 0, 1},         {NodeKind::Tag, 0, 2},
    };
    for (int pos = 0; pos < static_cast<int>(tree.size()); ++pos) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(NodeAt(tree, pos), byPosition[pos]);
        EXPECT_EQ(PositionOf(tree, byPosition[pos]), pos);
    }
    // Outside the tree: the default reference.
    EXPECT_EQ(NodeAt(tree, -1), NodeRef{});
    EXPECT_EQ(NodeAt(tree, 10), NodeRef{});
    // References that name no node.
    for (const NodeRef &none :
         {NodeRef{NodeKind::Port, 2, -1}, NodeRef{NodeKind::Port, -1, -1}, NodeRef{NodeKind::Device, 1, 0},
          NodeRef{NodeKind::Device, 0, 2}, NodeRef{NodeKind::Group, 1, -1}, NodeRef{NodeKind::Tag, 0, 3},
          NodeRef{NodeKind::Tag, 0, -1}})
        EXPECT_EQ(PositionOf(tree, none), -1) << static_cast<int>(none.kind) << " " << none.a << " " << none.b;
}

}  // namespace
