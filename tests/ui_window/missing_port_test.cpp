// The window's start with a part of the plant missing: a configuration of two
// lines, one of whose COM links is not there yet. The other line serves, the
// missing one is taken without a restart when its link appears; and a load
// that stopped part way is not saved over its file when the window closes.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <string>

#include "cfg_file.h"
#include "com_map.h"
#include "serial_fixture.h"
#include "sim/bus.h"
#include "sim/line_server.h"
#include "sim/models.h"
#include "sim/tty.h"
#include "sim_line.h"
#include "test_support.h"
#include "ua_session.h"
#include "window_fixture.h"

namespace {

using namespace uitest;
using namespace std::chrono_literals;

// A Sokol at address 1 on a pseudo-terminal that no COM link names yet.
class UnlinkedLine {
public:
    explicit UnlinkedLine(uint16_t channel0) {
        std::string error;
        if (!sim::openPty(pty_, error)) return;
        bus_.add<sim::Sokol>(1)->setChannel(0, channel0);
        server_ = std::make_unique<sim::LineServer>(bus_, pty_.master);
        server_->start();
    }
    ~UnlinkedLine() {
        if (!link_.empty()) unlink(link_.c_str());
        server_.reset();
        sim::closePty(pty_);
    }
    bool ok() const { return server_ != nullptr; }
    // The link appears, as an adapter plugged in would.
    bool LinkAs(int com) {
        link_ = serial::PortsDir() + "/COM" + std::to_string(com);
        return symlink(pty_.path.c_str(), link_.c_str()) == 0;
    }

private:
    sim::Bus bus_;
    sim::Pty pty_;
    std::unique_ptr<sim::LineServer> server_;
    std::string link_;
};

// Two Modbus ports, a Sokol at address 1 on each, a tag on each Sokol's first
// channel ("0_IN1", signal 8). Plain ASCII names: the same bytes in windows-1251.
std::string TwoPorts(int first, const std::string &second) {
    const auto port = [](const std::string &num) {
        return "<PortElem NUM=\"" + num +
               "\" SPEED=\"9600\" PARITY=\"0\" STOP=\"0\" WAITTIME=\"200\" PROTTYPE=\"0\">"
               "<ModElem DLL=\"sokol_drv.dll\" NAME=\"Sokol [1]\" ADDR=\"1\" /></PortElem>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
           "<FILE NAME=\"Zem_OPS.cfg\"><PRM_Elem SYSTTIME=\"1\" LOCALTIME=\"0\" />\n<PORTS_Elem>\n" +
           port(std::to_string(first)) + port(second) +
           "</PORTS_Elem><TAGS_Elem><OPC_Group_Elem GROUP_NAME=\"Here\">"
           "<OPS_TagElem NAME=\"0_IN1\" Source_is=\"1\" Port=\"0\" Device=\"0\" NumInDev=\"8\" /></OPC_Group_Elem>"
           "<OPC_Group_Elem GROUP_NAME=\"Late\">"
           "<OPS_TagElem NAME=\"0_IN1\" Source_is=\"1\" Port=\"1\" Device=\"0\" NumInDev=\"8\" /></OPC_Group_Elem>"
           "</TAGS_Elem></FILE>\n";
}

TEST(MissingPort, TheWindowServesWhatIsThereAndTakesTheMissingLineWhenItAppears) {
    opcgate_test::TempDir dir;
    const int port = opcgate_test::FreePort();
    opcgate_test::UseFolder(dir,
                            "port = " + std::to_string(port) + "\nsecurity = None\npki = " + dir.path() + "/pki\n");
    serialtest::SimLine here;
    ASSERT_TRUE(here.ok());
    here.bus.add<sim::Sokol>(1)->setChannel(0, 1111);
    UnlinkedLine late(2222);
    ASSERT_TRUE(late.ok());
    const int lateCom = serialtest::UnmappedCom();
    ASSERT_GT(lateCom, 0);
    const std::string file = dir.path() + "/cfg.xml";
    opcgate_test::WriteFile(file, TwoPorts(here.com(), std::to_string(lateCom)));

    WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    ASSERT_TRUE(f.form->LoadAndShow(file));
    // One message, naming the port, its path and why; nothing else asked.
    const std::string lateName = "COM" + std::to_string(lateCom);
    const auto told = f.dialogs.entries();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(f.dialogs.texts());
    EXPECT_FALSE(told[0].question);
    EXPECT_EQ(told[0].text.rfind("Порт не открылся:\n" + lateName + " (" + serial::PortsDir() + "/" + lateName +
                                     "): Порт не найден\n",
                                 0),
              0u)
        << told[0].text;
    ASSERT_EQ(f.core->Ports().size(), 2u) << "the port stays, with its device and tag";
    EXPECT_EQ(f.core->Ports()[1]->vCDivObj.size(), 1u);
    EXPECT_FALSE(f.core->IsPartial());

    f.form->RB_ViewDevModeClick();
    ASSERT_TRUE(f.core->LiveMode) << ::testing::PrintToString(f.dialogs.texts());
    ASSERT_TRUE(f.core->ServerRunning());

    const std::string hereTag = "ns=1;s=Here.0_IN1", lateTag = "ns=1;s=Late.0_IN1";
    livetest::UaSession ua("opc.tcp://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(ua.WaitReady(60s)) << ua.error();
    std::map<std::string, livetest::UaValue> seen;
    const auto reads = [&](bool lateGood) {
        seen = ua.Values({hereTag, lateTag});
        return seen.count(hereTag) && seen.count(lateTag) && seen[hereTag].good() && seen[hereTag].value == "1111" &&
               seen[lateTag].good() == lateGood && (!lateGood || seen[lateTag].value == "2222");
    };
    EXPECT_TRUE(livetest::WaitUntil([&] { return reads(false); }, 30s))
        << seen[hereTag].status << " " << seen[lateTag].status;

    // The link appears: the port's next attempt opens it, no restart.
    ASSERT_TRUE(late.LinkAs(lateCom));
    EXPECT_TRUE(livetest::WaitUntil([&] { return reads(true); }, 45s))
        << seen[hereTag].status << " " << seen[lateTag].status << " " << seen[lateTag].value;
    EXPECT_EQ(f.dialogs.entries().size(), 1u) << "no box while polling";
}

// A load that stopped part way: Yes at the close's save question is not
// enough to write the part over the whole; the question naming the loss
// defaults to No, the program stays, and the file is left as it was.
TEST(MissingPort, APartialLoadIsNotSavedOverItsFileOnClose) {
    opcgate_test::TempDir dir;
    serialtest::SimLine here;
    ASSERT_TRUE(here.ok());
    const std::string file = dir.path() + "/cfg.xml";
    std::string text = TwoPorts(here.com(), "7");
    text.replace(text.rfind("SPEED=\"9600\""), 12, "SPEED=\"fast\"");  // the second port is invalid
    opcgate_test::WriteFile(file, text);

    WindowFixture f(MARLIN_TEST_PLUGS_DIR);
    f.core->saveDefault = [&] { return SaveConfig(*f.core, file); };
    EXPECT_FALSE(f.form->LoadAndShow(file));
    ASSERT_TRUE(f.core->IsPartial());
    f.core->SetChanged(true);  // an edit
    f.dialogs.clear();

    // Yes at the save question, then the default at the one naming the loss.
    f.dialogs.scriptAnswer(Answer::Yes);
    f.dialogs.scriptAnswer(Answer::No);
    QTest::mouseClick(f.form->Bt_Close, Qt::LeftButton);
    const auto asked = f.dialogs.entries();
    ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(f.dialogs.texts());
    EXPECT_EQ(asked[1].safe, Answer::No);
    EXPECT_NE(asked[1].text.find("порт COM7 (устройств: 1)"), std::string::npos) << asked[1].text;
    EXPECT_NE(asked[1].text.find("группа \"Here\" (тегов: 1)"), std::string::npos) << asked[1].text;
    EXPECT_TRUE(f.form->isVisible()) << "not saved: the program stays";
    EXPECT_EQ(opcgate_test::ReadFile(file), text);
    EXPECT_NE(access((file + ".bak").c_str(), F_OK), 0);

    f.dialogs.scriptAnswer(Answer::No);
    QTest::mouseClick(f.form->Bt_Close, Qt::LeftButton);
    EXPECT_FALSE(f.form->isVisible());
    EXPECT_EQ(opcgate_test::ReadFile(file), text);
    EXPECT_NE(access((file + ".bak").c_str(), F_OK), 0);
}

}  // namespace
