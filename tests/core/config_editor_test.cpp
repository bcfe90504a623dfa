// The configuration editor without a window: sequences of edits against the
// object lists, the tree model, the tags' sources and the changed flag; the
// texts of blocked removals; view mode; and ports on pseudo-terminals with
// devices from the test plug-ins.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Config_editor.h"
#include "config_builders.h"
#include "dialogs.h"
#include "serial_fixture.h"

namespace {

using Op = std::function<EditResult(ConfigEditor &, const CAppCore &)>;

// Short names for the kinds a NodeRef can carry. The op builders and case tables pair them with
// one or two indices, and a port or group reference leaves the second index at -1.
constexpr NodeKind kPort = NodeKind::Port;
constexpr NodeKind kDevice = NodeKind::Device;
constexpr NodeKind kGroup = NodeKind::Group;
constexpr NodeKind kTag = NodeKind::Tag;
// The two roots have no index of their own, so both slots are -1. The sequence cases expect these
// as the node an edit names after adding a group or clearing.
const NodeRef kPortsRoot{NodeKind::PortsRoot, -1, -1};
const NodeRef kTagsRoot{NodeKind::TagsRoot, -1, -1};

// Renders a tree model one node a line, indented two spaces per level, so trees compare and print
// as plain text; a level-2 node "B[2]" becomes "    B[2]".
std::string Dump(const ConfigTree &tree) {
    std::string out;
    for (const TreeNode &n : tree) out += std::string(static_cast<size_t>(n.level) * 2, ' ') + n.text + "\n";
    return out;
}

// The signal a tag's positions name now, or "?" when they name none.
std::string SourceOf(const CAppCore &core, const COPC_Tag_Obj &t) {
    const auto &ports = core.Ports();
    // Each index is checked against the current lists before use, so a tag whose positions point
    // past them yields "?" instead of reading out of range.
    if (t.PortIdx < 0 || static_cast<size_t>(t.PortIdx) >= ports.size()) return "?";
    const auto &devs = ports[static_cast<size_t>(t.PortIdx)]->vCDivObj;
    if (t.DevIdx < 0 || static_cast<size_t>(t.DevIdx) >= devs.size()) return "?";
    const CDivObj &d = *devs[static_cast<size_t>(t.DevIdx)];
    // The signal index is bounded by the device's SigCount rather than by pSigInfo itself.
    if (t.SigIdx < 0 || t.SigIdx >= d.SigCount) return "?";
    return d.pSigInfo[static_cast<size_t>(t.SigIdx)].TagName;
}

// The object lists one object a line: ports and their devices with their
// addresses, groups and their tags' full names with the signal each one's
// positions resolve to.
std::string Objects(const CAppCore &core) {
    std::string out;
    for (const auto &p : core.Ports()) {
        // A port is named from its master's COM number, so COM_Num 1 prints "COM1". Below,
        // unlinked tags print only their full name, and linked ones add " <- " and their resolved
        // signal.
        out += "COM" + std::to_string(p->pMaster->COM_Num) + "\n";
        for (const auto &d : p->vCDivObj) out += "  " + d->Name + " @" + std::to_string(d->Link.ModAddr) + "\n";
    }
    for (const auto &g : core.Groups()) {
        out += g->Name + "\n";
        for (const auto &t : g->vOPC_Tags)
            out += "  " + t->FullName + (t->Linked ? " <- " + SourceOf(core, *t) : "") + "\n";
    }
    return out;
}

// The tree model and the lists in step: the same nodes, level for level, and
// the same texts but for tag nodes (a new tag's node says "Новый тэг ").
void ExpectInStep(const CAppCore &core) {
    // The expected tree is rebuilt from the lists alone: both roots at level 0, ports and groups
    // at level 1, devices and tags at level 2. Tag texts can't be derived from the lists, so they
    // become "<tag>" both here and in the model.
    ConfigTree expected{{0, kPortsRootText}};
    for (const auto &p : core.Ports()) {
        expected.push_back({1, "COM" + std::to_string(p->pMaster->COM_Num)});
        for (const auto &d : p->vCDivObj) expected.push_back({2, d->Name});
    }
    expected.push_back({0, kTagsRootText});
    for (const auto &g : core.Groups()) {
        expected.push_back({1, g->Name});
        for (size_t i = 0; i < g->vOPC_Tags.size(); ++i) expected.push_back({2, "<tag>"});
    }
    // A copy, so rewriting tag texts for the comparison leaves the core's model untouched.
    ConfigTree model = core.ConfigTreeModel();
    for (size_t i = 0; i < model.size(); ++i)
        if (NodeAt(model, static_cast<int>(i)).kind == NodeKind::Tag) model[i].text = "<tag>";
    // Comparing dumps instead of the vectors makes a failure print both trees readably.
    EXPECT_EQ(Dump(model), Dump(expected));
}

// Position of the first node with exactly this text, or -1. With duplicate texts the earliest
// wins, and Rename passes -1 on to the editor when nothing matches.
int Pos(const CAppCore &core, const std::string &text) {
    const ConfigTree &t = core.ConfigTreeModel();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].text == text) return static_cast<int>(i);
    return -1;
}

// The operations as table entries; nodes by their positions.
Op AddGroup() {
    // Each builder wraps one editor call in a lambda so a case can list its steps as values. Only
    // Rename uses the core; the rest ignore it.
    return [](ConfigEditor &e, const CAppCore &) { return e.AddGroup(); };
}
Op AddTag(int g) {
    return [g](ConfigEditor &e, const CAppCore &) { return e.AddTag({kGroup, g, -1}); };
}
// confirmed: the operator said Yes to removing what linked tags stand by.
Op RemovePort(int p, bool confirmed = false) {
    // Captured by value because the Op runs long after the builder returns.
    return [=](ConfigEditor &e, const CAppCore &) { return e.RemovePort({kPort, p, -1}, confirmed); };
}
Op RemoveDevice(int p, int d, bool confirmed = false) {
    return [=](ConfigEditor &e, const CAppCore &) { return e.RemoveDevice({kDevice, p, d}, confirmed); };
}
Op RemoveGroup(int g, bool confirmed = false) {
    return [=](ConfigEditor &e, const CAppCore &) { return e.RemoveGroup({kGroup, g, -1}, confirmed); };
}
Op RemoveTag(int g, int t) {
    return [g, t](ConfigEditor &e, const CAppCore &) { return e.RemoveTag({kTag, g, t}); };
}
Op LinkTag(int g, int t, int p, int d, int s) {
    return [=](ConfigEditor &e, const CAppCore &) { return e.LinkTag({kTag, g, t}, p, d, s); };
}
Op AddLinkedTags(int g, int p, int d, std::vector<int> sigs) {
    return [=](ConfigEditor &e, const CAppCore &) { return e.AddLinkedTags({kGroup, g, -1}, p, d, sigs); };
}
Op UnlinkTag(int g, int t) {
    return [g, t](ConfigEditor &e, const CAppCore &) { return e.UnlinkTag({kTag, g, t}); };
}
// The node with this text renamed.
Op Rename(std::string node, std::string text) {
    // The position is looked up when the step runs, not when the table is built, so earlier steps
    // that shift nodes are taken into account.
    return [=](ConfigEditor &e, const CAppCore &c) { return e.Rename(Pos(c, node), text); };
}
Op Clear() {
    return [](ConfigEditor &e, const CAppCore &) { return e.Clear(); };
}

// Signals named after their device: "B[2]_S1".
void AddFabricatedPort(CAppCore &core, int com, const std::vector<std::pair<std::string, int32_t>> &devices) {
    auto port = std::make_unique<CCOM_Obj>();
    // The COM number is narrowed to uint8_t, so values passed here must stay below 256.
    port->pMaster->COM_Num = static_cast<uint8_t>(com);
    for (const auto &[name, addr] : devices) {
        // Each device gets two read-only VT_R8 signals, indices 0 and 1. That is why the cases can
        // link signal 0 or 1 but signal 2 fails.
        auto dev = testcfg::FabricatedDevice(
            {{VT_R8, DRV_ACCESS_READ_ONLY, name + "_S0"}, {VT_R8, DRV_ACCESS_READ_ONLY, name + "_S1"}});
        dev->Name = name;
        // The address is set apart from the name. The standard set keeps them equal ("A[1]" at 1),
        // and a rename takes the bracketed address from ModAddr, not from the new text.
        dev->Link.ModAddr = addr;
        port->vCDivObj.push_back(std::move(dev));
    }
    // Pushed straight into the core's list, past the editor, so neither the tree model nor the
    // changed flag follows. Callers rebuild the model afterwards.
    core.Ports().push_back(std::move(port));
}

class ConfigEditing : public ::testing::Test {
protected:
    // The editor is built on *core, so core must exist first and, in the destructor, be released
    // after it.
    ConfigEditing() {
        core = std::make_unique<CAppCore>();  // the test plug-ins beside the program
        dialogs.clear();                      // what the registry's scan said
        editor = std::make_unique<ConfigEditor>(*core);
    }
    // Editor before core: the reverse of construction.
    ~ConfigEditing() override {
        editor.reset();
        core.reset();
    }

    // COM1: A[1], B[2], C[3]; COM2: D[4], E[5]; group G: a tag on B's
    // signal 1, a tag on E's signal 0, the unlinked tag "free". Unchanged.
    void Standard() {
        AddFabricatedPort(*core, 1, {{"A[1]", 1}, {"B[2]", 2}, {"C[3]", 3}});
        AddFabricatedPort(*core, 2, {{"D[4]", 4}, {"E[5]", 5}});
        COPC_Tags_Group &g = testcfg::AddGroup(*core, "G");
        testcfg::AddLinkedTag(*core, g, 0, 1, 1);
        testcfg::AddLinkedTag(*core, g, 1, 1, 0);
        testcfg::AddUnlinkedTag(g, "free");
        // The builders above edit the lists directly, so the model is rebuilt from them. The
        // changed flag is cleared last so that setup counts as unchanged.
        testcfg::BuildTreeModel(*core);
        core->SetChanged(false);
    }

    // Declared before guard, and members are built in declaration order. So the scripted dialogs
    // are in place before the constructor body creates core and editor, and are destroyed after
    // both.
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    std::unique_ptr<CAppCore> core;
    std::unique_ptr<ConfigEditor> editor;
};

// The dump of Standard's model: linked tags show their signal's name, and the unlinked one shows
// its own.
const char *const kStandardTree = "COM порты\n"
                                  "  COM1\n    A[1]\n    B[2]\n    C[3]\n"
                                  "  COM2\n    D[4]\n    E[5]\n"
                                  "Переменные\n"
                                  "  G\n    B[2]_S1\n    E[5]_S0\n    free\n";
// Full names are the group's name, a dot and the tag's name. Each linked tag's source is the
// signal its port, device and signal indices resolve to.
const char *const kStandardObjects = "COM1\n  A[1] @1\n  B[2] @2\n  C[3] @3\n"
                                     "COM2\n  D[4] @4\n  E[5] @5\n"
                                     "G\n  G.B[2]_S1 <- B[2]_S1\n  G.E[5]_S0 <- E[5]_S0\n  G.free\n";

// Each case starts from a fresh Standard configuration and runs its steps, checking each result
// and the lists against the model after every step. It then compares the final tree, objects and
// changed flag, and requires that no dialog was shown.
TEST_F(ConfigEditing, EditSequencesKeepListsTreeAndSourcesInStep) {
    struct Step {
        Op op;
        EditStatus status;
        NodeRef node;  // checked unless the step failed
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::string tree;
        std::string objects;
        bool changed;
    };
    // Tag positions are indices, so removals shift them: removing A[1] moves B's tag from device 1
    // to 0, and removing COM1 moves E's tag from port 1 to 0, yet SourceOf resolves the same
    // signals. After A goes, device 1 is C[3], so the second removal takes C and the third, on B,
    // is blocked. In the failing case G has tags 0 to 2, COM2 two devices, each device signals 0
    // and 1, and AddLinkedTags with one bad signal adds none.
    const Case cases[] = {
        {"a new group takes new tags under the default name",
         {{AddGroup(), EditStatus::Done, kTagsRoot},
          {AddTag(1), EditStatus::Done, {kGroup, 1, -1}},
          {AddTag(1), EditStatus::Done, {kGroup, 1, -1}}},
         std::string(kStandardTree) + "  Новая группа\n    Новый тэг \n    Новый тэг \n",
         std::string(kStandardObjects) + "Новая группа\n  Новая группа.Имя неопределено\n"
                                         "  Новая группа.Имя неопределено\n",
         true},
        {"a port with a linked tag goes once the tag is unlinked; the later port's tags follow it",
         {{RemovePort(0), EditStatus::Blocked, {kPort, 0, -1}},
          {UnlinkTag(0, 0), EditStatus::Done, {kTag, 0, 0}},
          {RemovePort(0), EditStatus::Done, {kPort, 0, -1}}},
         "COM порты\n  COM2\n    D[4]\n    E[5]\nПеременные\n  G\n    Отсоединённый тег\n    E[5]_S0\n    free\n",
         "COM2\n  D[4] @4\n  E[5] @5\nG\n  G.Отсоединённый тег\n  G.E[5]_S0 <- E[5]_S0\n  G.free\n",
         true},
        {"a removed device moves the tags of the later devices of its port up, no others",
         {{RemoveDevice(0, 0), EditStatus::Done, {kDevice, 0, 0}},
          {RemoveDevice(0, 1), EditStatus::Done, {kDevice, 0, 1}},
          {RemoveDevice(0, 0), EditStatus::Blocked, {kDevice, 0, 0}}},
         "COM порты\n  COM1\n    B[2]\n  COM2\n    D[4]\n    E[5]\nПеременные\n  G\n    B[2]_S1\n    E[5]_S0\n"
         "    free\n",
         "COM1\n  B[2] @2\nCOM2\n  D[4] @4\n  E[5] @5\nG\n  G.B[2]_S1 <- B[2]_S1\n  G.E[5]_S0 <- E[5]_S0\n"
         "  G.free\n",
         true},
        {"a renamed group renames its tags' full names",
         {{Rename("G", "Котлы"), EditStatus::Done, {kGroup, 0, -1}}},
         "COM порты\n  COM1\n    A[1]\n    B[2]\n    C[3]\n  COM2\n    D[4]\n    E[5]\nПеременные\n  Котлы\n"
         "    B[2]_S1\n    E[5]_S0\n    free\n",
         "COM1\n  A[1] @1\n  B[2] @2\n  C[3] @3\nCOM2\n  D[4] @4\n  E[5] @5\n"
         "Котлы\n  Котлы.B[2]_S1 <- B[2]_S1\n  Котлы.E[5]_S0 <- E[5]_S0\n  Котлы.free\n",
         true},
        {"a renamed device keeps its own address, a renamed tag takes the text as it is",
         {{Rename("A[1]", "Насос[9]"), EditStatus::Done, {kDevice, 0, 0}},
          {Rename("free", "T[1]"), EditStatus::Done, {kTag, 0, 2}}},
         "COM порты\n  COM1\n    Насос[1]\n    B[2]\n    C[3]\n  COM2\n    D[4]\n    E[5]\nПеременные\n  G\n"
         "    B[2]_S1\n    E[5]_S0\n    T[1]\n",
         "COM1\n  Насос[1] @1\n  B[2] @2\n  C[3] @3\nCOM2\n  D[4] @4\n  E[5] @5\n"
         "G\n  G.B[2]_S1 <- B[2]_S1\n  G.E[5]_S0 <- E[5]_S0\n  G.T[1]\n",
         true},
        {"a linked tag takes its signal's name and blocks its device's removal",
         {{LinkTag(0, 2, 0, 2, 1), EditStatus::Done, {kTag, 0, 2}},
          {RemoveDevice(0, 2), EditStatus::Blocked, {kDevice, 0, 2}}},
         "COM порты\n  COM1\n    A[1]\n    B[2]\n    C[3]\n  COM2\n    D[4]\n    E[5]\nПеременные\n  G\n"
         "    B[2]_S1\n    E[5]_S0\n    C[3]_S1\n",
         "COM1\n  A[1] @1\n  B[2] @2\n  C[3] @3\nCOM2\n  D[4] @4\n  E[5] @5\n"
         "G\n  G.B[2]_S1 <- B[2]_S1\n  G.E[5]_S0 <- E[5]_S0\n  G.C[3]_S1 <- C[3]_S1\n",
         true},
        {"add and link appends one bound tag per signal, in the order given",
         {{AddLinkedTags(0, 1, 0, {1, 0}), EditStatus::Done, {kGroup, 0, -1}}},
         std::string(kStandardTree) + "    D[4]_S1\n    D[4]_S0\n",
         "COM1\n  A[1] @1\n  B[2] @2\n  C[3] @3\nCOM2\n  D[4] @4\n  E[5] @5\n"
         "G\n  G.B[2]_S1 <- B[2]_S1\n  G.E[5]_S0 <- E[5]_S0\n  G.free\n  G.D[4]_S1 <- D[4]_S1\n"
         "  G.D[4]_S0 <- D[4]_S0\n",
         true},
        {"tags and groups go with their nodes; a port no tag holds goes at once, a group with a linked tag "
         "once confirmed",
         {{RemoveTag(0, 1), EditStatus::Done, {kTag, 0, 1}},
          {RemovePort(1), EditStatus::Done, {kPort, 1, -1}},
          {RemoveGroup(0), EditStatus::Blocked, {kGroup, 0, -1}},
          {RemoveGroup(0, true), EditStatus::Done, {kGroup, 0, -1}},
          {RemovePort(0), EditStatus::Done, {kPort, 0, -1}}},
         "COM порты\nПеременные\n",
         "",
         true},
        {"a confirmed removal of a device or port unlinks their tags, which keep their names",
         {{RemoveDevice(0, 1, true), EditStatus::Done, {kDevice, 0, 1}},
          {RemovePort(1, true), EditStatus::Done, {kPort, 1, -1}}},
         "COM порты\n  COM1\n    A[1]\n    C[3]\nПеременные\n  G\n    B[2]_S1\n    E[5]_S0\n    free\n",
         "COM1\n  A[1] @1\n  C[3] @3\nG\n  G.B[2]_S1\n  G.E[5]_S0\n  G.free\n",
         true},
        {"references that name nothing, or a signal the device lacks, change nothing",
         {{RemoveTag(0, 3), EditStatus::Failed, {}},
          {RemoveDevice(1, 2), EditStatus::Failed, {}},
          {RemoveGroup(1), EditStatus::Failed, {}},
          {AddTag(1), EditStatus::Failed, {}},
          {LinkTag(0, 2, 0, 0, 2), EditStatus::Failed, {}},
          {LinkTag(0, 2, 2, 0, 0), EditStatus::Failed, {}},
          {AddLinkedTags(0, 0, 0, {0, 5}), EditStatus::Failed, {}},
          {Rename("no such node", "x"), EditStatus::Failed, {}},
          {[](ConfigEditor &e, const CAppCore &) {
               // A group reference passed to port removal: the wrong kind fails even though group
               // 0 exists.
               return e.RemovePort({kGroup, 0, -1});
           },
           EditStatus::Failed,
           {}},
          {[](ConfigEditor &e, const CAppCore &) {
               // Port 0 exists, yet starting a rename on it fails.
               return e.BeginRename({kPort, 0, -1});
           },
           EditStatus::Failed,
           {}},
          {[](ConfigEditor &e, const CAppCore &) {
               // COM1 has three devices, so index 5 names none.
               return e.ConfigureDevice({kDevice, 0, 5});
           },
           EditStatus::Failed,
           {}}},
         kStandardTree,
         kStandardObjects,
         false},
        {"clear leaves the two roots and the changed flag as it was",
         {{Clear(), EditStatus::Done, kPortsRoot}},
         "COM порты\nПеременные\n",
         "",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The editor was built on the core about to be replaced, so it goes first.
        editor.reset();
        // Built with a plug-in directory path that does not exist, unlike the fixture's own core.
        core = std::make_unique<CAppCore>("/nonexistent-plugs");
        editor = std::make_unique<ConfigEditor>(*core);
        // Cleared so the final check sees only this case's dialogs.
        dialogs.clear();
        Standard();
        // Asserted so a broken starting state stops the case before any step runs.
        ASSERT_EQ(Dump(core->ConfigTreeModel()), kStandardTree);
        ASSERT_EQ(Objects(*core), kStandardObjects);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step &s = c.steps[i];
            const EditResult r = s.op(*editor, *core);
            EXPECT_EQ(r.status, s.status);
            // Failed steps carry the default node, so only other outcomes are compared.
            if (s.status != EditStatus::Failed) {
                EXPECT_EQ(r.node, s.node);
            }
            // Checked after failed and blocked steps too, since those must leave lists and model
            // in step as before.
            ExpectInStep(*core);
        }
        EXPECT_EQ(Dump(core->ConfigTreeModel()), c.tree);
        EXPECT_EQ(Objects(*core), c.objects);
        EXPECT_EQ(core->Changed(), c.changed);
        // Blocked removals report through the result, not through a dialog, so no case shows any
        // text.
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{});
    }
}

TEST_F(ConfigEditing, BlockedRemovalsNameTheLinkedTagsInTheirQuestion) {
    Standard();
    auto &g = *core->Groups()[0];
    testcfg::AddLinkedTag(*core, g, 0, 1, 0);  // a second tag on B
    testcfg::AddLinkedTag(*core, g, 0, 2, 0);  // one on C
    testcfg::BuildTreeModel(*core);
    core->SetChanged(false);
    int removals = 0;
    // Counts hook calls; blocked removals must not reach it.
    editor->beforeRemoval = [&removals] { ++removals; };

    // COM1's devices with linked tags are B and C, in device order; A has none. The tags come in
    // group order, and E's tag is left out because it sits on COM2.
    const EditResult port = editor->RemovePort({kPort, 0, -1});
    ASSERT_EQ(port.status, EditStatus::Blocked);
    EXPECT_EQ(port.blockedKind, kPort);
    EXPECT_EQ(port.blockingDevices, (std::vector<std::string>{"B[2]", "C[3]"}));
    EXPECT_EQ(port.linkedTags, (std::vector<std::string>{"G.B[2]_S1", "G.B[2]_S0", "G.C[3]_S0"}));
    // The text lists the devices, then the tags, then after a blank line the question.
    EXPECT_EQ(BlockedRemovalText(port), "К устройствам удаляемого порта подключены теги.\nУстройства:\nB[2]\nC[3]\n"
                                        "Теги:\nG.B[2]_S1\nG.B[2]_S0\nG.C[3]_S0\n\n"
                                        "Удалить порт с его устройствами?\n"
                                        "Эти теги останутся в своих группах без источника.");

    // E[5] on COM2 is blocked by its one tag. A device removal names no blocking devices, so its
    // text has no devices section.
    const EditResult dev = editor->RemoveDevice({kDevice, 1, 1});
    ASSERT_EQ(dev.status, EditStatus::Blocked);
    EXPECT_TRUE(dev.blockingDevices.empty());
    EXPECT_EQ(BlockedRemovalText(dev), "К удаляемому устройству подключены теги.\nТеги:\nG.E[5]_S0\n\n"
                                       "Удалить устройство?\nЭти теги останутся в своих группах без источника.");

    // A long list is cut.
    for (int i = 0; i < 25; ++i) testcfg::AddLinkedTag(*core, g, 1, 0, 0);
    // The tags were added past the editor, so the model is rebuilt before the group is removed.
    testcfg::BuildTreeModel(*core);
    const EditResult group = editor->RemoveGroup({kGroup, 0, -1});
    ASSERT_EQ(group.status, EditStatus::Blocked);
    EXPECT_EQ(group.blockedKind, kGroup);
    // The two linked tags of Standard, the two added above and the 25 here make 29; "free" is
    // unlinked and not counted.
    EXPECT_EQ(group.linkedTags.size(), 29u);
    const std::string text = BlockedRemovalText(group);
    // rfind from position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("В удаляемой группе есть теги с источником.\nТеги:\nG.B[2]_S1\n", 0), 0u) << text;
    // With 29 linked tags and 9 left over, the text lists 20 by name.
    EXPECT_NE(text.find("\n... и ещё 9\n\nУдалить группу со всеми её тегами? OPC-клиенты их больше не увидят."),
              std::string::npos)
        << text;

    // Nothing was destroyed, so the window's live views were never stopped.
    EXPECT_EQ(removals, 0);
    // The three blocked calls left the flag clear and COM1 with its three devices.
    EXPECT_FALSE(core->Changed());
    EXPECT_EQ(core->Ports()[0]->vCDivObj.size(), 3u);
    EXPECT_TRUE(dialogs.texts().empty());

    // The hook runs once per removal that goes ahead, before the object goes.
    size_t tagsWhenCalled = 0;
    // The hook records the tag count when it runs. Thirty is Standard's three plus the two and the
    // 25 added, so it ran before tag 2 left.
    editor->beforeRemoval = [&] { tagsWhenCalled = core->Groups()[0]->vOPC_Tags.size(); };
    // Tag 2 is the unlinked "free", so its removal is not blocked and goes ahead.
    EXPECT_TRUE(editor->RemoveTag({kTag, 0, 2}).done());
    EXPECT_EQ(tagsWhenCalled, 30u);
}

TEST_F(ConfigEditing, ViewModeRefusesEveryEditAndChangesNothing) {
    Standard();
    // With LiveMode set, every edit below must be refused.
    core->LiveMode = true;
    const std::string refusal = "Изменение конфигурации возможно только после перехода в режим \"Конфигурация\"";
    const std::pair<const char *, Op> ops[] = {
        {"add port", [](ConfigEditor &e, const CAppCore &) { return e.AddPort(PortSettings{}); }},
        {"change port",
         [](ConfigEditor &e, const CAppCore &) {
             return e.ChangePort({kPort, 0, -1}, PortSettings{});
         }},
        {"remove port", RemovePort(0)},
        {"add device",
         [](ConfigEditor &e, const CAppCore &) {
             return e.AddDevice({kPort, 0, -1});
         }},
        {"configure device",
         [](ConfigEditor &e, const CAppCore &) {
             return e.ConfigureDevice({kDevice, 0, 0});
         }},
        {"remove device", RemoveDevice(0, 0)},
        {"add group", AddGroup()},
        {"remove group", RemoveGroup(0)},
        {"add tag", AddTag(0)},
        {"remove tag", RemoveTag(0, 2)},
        {"link tag", LinkTag(0, 2, 0, 0, 0)},
        {"add linked tags", AddLinkedTags(0, 0, 0, {0})},
        {"unlink tag", UnlinkTag(0, 0)},
        {"begin rename",
         [](ConfigEditor &e, const CAppCore &) {
             return e.BeginRename({kGroup, 0, -1});
         }},
        {"rename", Rename("G", "H")},
        {"clear", Clear()},
    };
    int removals = 0;
    editor->beforeRemoval = [&removals] { ++removals; };
    // Cleared before each op so each shows exactly the one refusal text.
    for (const auto &[what, op] : ops) {
        SCOPED_TRACE(what);
        dialogs.clear();
        EXPECT_EQ(op(*editor, *core).status, EditStatus::Refused);
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{refusal});
        EXPECT_EQ(Dump(core->ConfigTreeModel()), kStandardTree);
        EXPECT_EQ(Objects(*core), kStandardObjects);
        EXPECT_FALSE(core->Changed());
    }
    EXPECT_EQ(removals, 0);
    // Editable reports the same mode the refusals come from.
    EXPECT_FALSE(editor->Editable());
    core->LiveMode = false;
}

TEST_F(ConfigEditing, PortsOpenOnTheirLinesAndDevicesComeFromThePlugIns) {
    // The pseudo-terminal gives a real line. ComLink maps its path to a COM number, which must be
    // positive for the port settings to name it.
    serialtest::Pty pty;
    ASSERT_TRUE(pty.ok());
    serialtest::ComLink link(pty.path());
    ASSERT_GT(link.num(), 0);
    const std::string com = "COM" + std::to_string(link.num());
    PortSettings settings;
    settings.COM_Num = static_cast<uint8_t>(link.num());
    settings.Speed = 19200;
    settings.WaitTime = 300;
    settings.GuardTime = 0;
    settings.DemoteAfter = 0;
    settings.DemotePeriod = 3600;
    // Cleared so the flag checked after AddPort comes from that edit alone.
    core->SetChanged(false);

    // Adding a port opens its line with the given settings and names the ports root as its node.
    EditResult r = editor->AddPort(settings);
    ASSERT_EQ(r.status, EditStatus::Done);
    EXPECT_EQ(r.node, kPortsRoot);
    ASSERT_EQ(core->Ports().size(), 1u);
    const CCOM_master &m = *core->Ports()[0]->pMaster;
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(m.Speed, 19200u);
    EXPECT_EQ(m.WaitTime, 300);
    EXPECT_EQ(m.GuardTime, 0);
    EXPECT_EQ(m.DemoteAfter, 0);
    EXPECT_EQ(m.DemotePeriod, 3600);
    EXPECT_EQ(Dump(core->ConfigTreeModel()), "COM порты\n  " + com + "\nПеременные\n");
    EXPECT_TRUE(core->Changed());

    // The same line again is taken: nothing is added.
    r = editor->AddPort(settings);
    // The second add on the same number fails. The dialog joins the port's name, the path
    // ComDevicePath gives for that number, and the busy message.
    EXPECT_EQ(r.status, EditStatus::Failed);
    EXPECT_EQ(dialogs.texts(),
              std::vector<std::string>{com + " (" + serial::ComDevicePath(link.num()) + "): Порт занят"});
    EXPECT_EQ(core->Ports().size(), 1u);
    EXPECT_EQ(Dump(core->ConfigTreeModel()), "COM порты\n  " + com + "\nПеременные\n");
    dialogs.clear();

    // A device of the selected plug-in, named after its driver, at the port's
    // first free address.
    ASSERT_TRUE(core->pDLLsParam->SelectByFile("full.so"));
    // Adding a device names its port as the node.
    r = editor->AddDevice({kPort, 0, -1});
    ASSERT_EQ(r.status, EditStatus::Done);
    EXPECT_EQ(r.node, (NodeRef{kPort, 0, -1}));
    // One the plug-in refuses (too many signals) is not added.
    ASSERT_TRUE(core->pDLLsParam->SelectByFile("huge.so"));
    // The device from huge.so is refused with one dialog and nothing added.
    EXPECT_EQ(editor->AddDevice({kPort, 0, -1}).status, EditStatus::Failed);
    EXPECT_EQ(dialogs.texts().size(), 1u);
    dialogs.clear();
    ASSERT_TRUE(core->pDLLsParam->SelectByFile("readdress.so"));
    ASSERT_TRUE(editor->AddDevice({kPort, 0, -1}).done());
    ASSERT_EQ(core->Ports()[0]->vCDivObj.size(), 2u);
    const CDivObj &dev = *core->Ports()[0]->vCDivObj[0];
    // Тестовый, added first, took address 1, so Переадресуемый took 2, the next free one. The
    // device also carries the port's COM number in its Link.
    EXPECT_EQ(dev.Link.ModAddr, 1);
    EXPECT_EQ(dev.Link.COMNum, link.num());
    EXPECT_EQ(Objects(*core), com + "\n  Тестовый[1] @1\n  Переадресуемый[2] @2\n");
    ExpectInStep(*core);

    // The driver's window: one that keeps the address changes nothing, one
    // that moves the device renames it after its new address.
    core->SetChanged(false);
    // Configuring device 0 keeps its address, so the flag stays clear. Device 1's driver moves it
    // to 17, and its name follows as Переадресуемый[17].
    EXPECT_TRUE(editor->ConfigureDevice({kDevice, 0, 0}).done());
    EXPECT_FALSE(core->Changed());
    EXPECT_TRUE(editor->ConfigureDevice({kDevice, 0, 1}).done());
    EXPECT_TRUE(core->Changed());
    EXPECT_EQ(Objects(*core), com + "\n  Тестовый[1] @1\n  Переадресуемый[17] @17\n");
    EXPECT_EQ(Dump(core->ConfigTreeModel()),
              "COM порты\n  " + com + "\n    Тестовый[1]\n    Переадресуемый[17]\nПеременные\n");

    // New settings naming a line that is not there: the port takes them and
    // its new name, and stays closed; back on its line it opens again.
    const int missing = serialtest::UnmappedCom();
    ASSERT_GT(missing, 0);
    PortSettings elsewhere = settings;
    elsewhere.COM_Num = static_cast<uint8_t>(missing);
    elsewhere.WaitTime = 500;
    elsewhere.GuardTime = 60000;
    elsewhere.DemoteAfter = 7;
    elsewhere.DemotePeriod = 1;
    core->SetChanged(false);
    // The change fails to open the missing line. Still, the port keeps every new setting and its
    // new name, and the flag is set.
    r = editor->ChangePort({kPort, 0, -1}, elsewhere);
    EXPECT_EQ(r.status, EditStatus::Failed);
    EXPECT_EQ(dialogs.texts().size(), 1u);
    EXPECT_FALSE(m.IsOpen());
    EXPECT_EQ(m.COM_Num, missing);
    EXPECT_EQ(m.WaitTime, 500);
    EXPECT_EQ(m.GuardTime, 60000);
    EXPECT_EQ(m.DemoteAfter, 7);
    EXPECT_EQ(m.DemotePeriod, 1);
    // Position 1 is the port's node, right after the ports root.
    EXPECT_EQ(core->ConfigTreeModel()[1].text, "COM" + std::to_string(missing));
    EXPECT_TRUE(core->Changed());
    dialogs.clear();
    // Back on the pty's number the line opens again and the old name returns.
    r = editor->ChangePort({kPort, 0, -1}, settings);
    EXPECT_EQ(r.status, EditStatus::Done);
    EXPECT_TRUE(m.IsOpen());
    EXPECT_EQ(core->ConfigTreeModel()[1].text, com);
    ExpectInStep(*core);

    // No tag holds it: the port goes with its devices, the hook run first.
    bool openWhenCalled = false;
    // The hook records whether the line was still open; true shows it ran before the port went.
    editor->beforeRemoval = [&] { openWhenCalled = m.IsOpen(); };
    EXPECT_TRUE(editor->RemovePort({kPort, 0, -1}).done());
    EXPECT_TRUE(openWhenCalled);
    EXPECT_TRUE(core->Ports().empty());
    EXPECT_EQ(Dump(core->ConfigTreeModel()), "COM порты\nПеременные\n");
    EXPECT_TRUE(dialogs.texts().empty());
}

}  // namespace
