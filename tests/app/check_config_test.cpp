// The validation before view mode: which problems it finds and how it words
// them, and that a refused configuration stays in configuration mode.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using namespace apptest;

// A single read-only double signal, enough to give a device something to link to.
const Signal kR8{VT_R8, DRV_ACCESS_READ_ONLY};
// Every refused check starts with this heading, and the problem lines follow in a fixed order.
const std::string kHead = "Для перехода в штатный режим \"Просмотр\",\nустраните ошибки конфигурации:\n\n";
const std::string kNoPorts = "Не сконфигурированы порты и устройства!\n";
const std::string kEmptyPort = "Не ко всем портам подключены устройства!\n";
const std::string kUnlinked =
    "Присутствуют не подключенные теги!\nВ \"дереве конфигурации\" они помечены\nкрасным цветом.\n";

// One configuration, built on a fresh fixture, together with the single dialog text the check must
// show.
struct Case {
    const char *name;
    std::function<void(CoreFixture &)> build;
    std::string message;  // empty: the check passes
};

TEST(CheckConfig, FindsEveryProblemAndWordsItExactly) {
    const std::vector<Case> cases = {
        {"no ports at all", [](CoreFixture &) {}, kHead + kNoPorts},
        {"two ports without devices, reported once",
         [](CoreFixture &f) {
             // The first port has a device and the two after it have none, yet only one line
             // reports them.
             f.AddPort({{kR8}});
             f.AddPort();
             f.AddPort();
         },
         kHead + kEmptyPort},
        {"one unlinked-tags entry per group, however many tags",
         [](CoreFixture &f) {
             f.AddPort({{kR8}});
             auto &a = f.AddGroup("A");
             f.AddUnlinkedTag(a, "x");
             f.AddUnlinkedTag(a, "y");
             auto &b = f.AddGroup("B");
             // Group B's only tag is linked, so B adds no entry.
             f.AddTag(b, 0, 0, 0);
             auto &c = f.AddGroup("C");
             f.AddUnlinkedTag(c, "z");
         },
         kHead + kUnlinked + kUnlinked},
        {"a name three times gives two lines, linked or not",
         [](CoreFixture &f) {
             f.AddPort({{kR8, kR8}});
             auto &g = f.AddGroup("G");
             f.AddTag(g, 0, 0, 0).SetName("T");
             f.AddTag(g, 0, 0, 1).SetName("T");
             f.AddTag(g, 0, 0, 0).SetName("t");  // letter case counts
             // A second group also named G makes this the third "G.T", hence two duplicate lines.
             auto &h = f.AddGroup("G");
             f.AddTag(h, 0, 0, 1).SetName("T");
         },
         kHead + "Дублирован тег: \"G.T\"!\nДублирован тег: \"G.T\"!"},
        {"everything at once, in order",
         [](CoreFixture &f) {
             // A port without devices plus two unlinked tags of one name raise three problems,
             // reported as empty port, then unlinked tags, then duplicate.
             f.AddPort();
             auto &g = f.AddGroup("G");
             f.AddUnlinkedTag(g, "T");
             f.AddUnlinkedTag(g, "T");
         },
         kHead + kEmptyPort + kUnlinked + "Дублирован тег: \"G.T\"!"},
        {"groups without tags pass",
         [](CoreFixture &f) {
             f.AddPort({{kR8}});
             f.AddGroup("Empty");
             f.AddGroup("Empty too");
         },
         ""},
        {"no groups at all passes",
         [](CoreFixture &f) {
             // The second device has no signals, which the check does not count as a problem.
             f.AddPort({{kR8}, {}});
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CoreFixture f;
        c.build(f);
        // CheckConfig returns true exactly when there is nothing to report. The problems arrive as
        // one dialog text, not one per line.
        EXPECT_EQ(f.core->CheckConfig(), c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(f.dialogs.texts().empty());
        } else {
            EXPECT_EQ(f.dialogs.texts(), std::vector<std::string>{c.message});
        }
    }
}

TEST(CheckConfig, ARefusedConfigurationStaysInConfigurationMode) {
    CoreFixture f;
    f.AddPort();
    // An empty port refuses the switch. The core must stay out of live mode, with no server and no
    // run loop, and configuration commands must still be allowed after the one message.
    EXPECT_FALSE(f.core->EnterViewMode());
    EXPECT_FALSE(f.core->LiveMode);
    EXPECT_FALSE(f.core->ServerRunning());
    EXPECT_FALSE(f.core->RunLoopActive());
    EXPECT_TRUE(f.core->CfgModeOnly());
    EXPECT_EQ(f.dialogs.texts().size(), 1u);
}

}  // namespace
