// The port settings dialog: its nine values, the lists and fields it shows
// them in, the machine's port list through the COM map, Enter and Escape, and
// a layout that shows every text whole.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Pc_portoptions.h"
#include "com_map.h"
#include "dialog_fixture.h"
#include "dialogs.h"

namespace {

using uidlg::RunWhile;

// The spin box's own line edit, found among its children, so the tests can type into it as a user
// would and read back the text it shows.
QLineEdit *Edit(QSpinBox *spin) { return spin->findChild<QLineEdit *>(); }

// Returns every item text of the box in index order, or an empty list for a box with no items, so
// a whole list can be compared in one expectation.
QStringList Items(const QComboBox *cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    return out;
}

// Each test gets a fresh script of message boxes, and the guard installs it as the dialog service
// for the test's lifetime, so every message the dialog raises is recorded in dialogs and not
// shown. dialogs must be declared before guard, because members are built in declaration order and
// guard is built from it.
class PortDialog : public testing::Test {
protected:
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
};

// Checks the values a dialog holds before anything is accepted and how show() maps them onto the
// controls. Speed 0 is not in the rate list and shows as 9600. Parity 2 picks the third parity
// item, Even, and StopBits 2 the third stop item, 2.
TEST_F(PortDialog, NeverAcceptedShowsNoPortModbus9600EvenTwoAnd700) {
    TfPC_port_options dlg;
    EXPECT_EQ(dlg.COM_Num, 0);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Modbus);
    EXPECT_EQ(dlg.Speed, 0);
    EXPECT_EQ(dlg.Parity, 2);
    EXPECT_EQ(dlg.StopBits, 2);
    EXPECT_EQ(dlg.WaitTime, 700);
    EXPECT_EQ(dlg.GuardTime, 1000);
    EXPECT_EQ(dlg.DemoteAfter, 3);
    EXPECT_EQ(dlg.DemotePeriod, 10);

    // The controls take their values from the fields when the dialog is shown, so the checks below
    // need show() first.
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка СОМ порта компьютера"));
    EXPECT_EQ(dlg.CBPort->currentIndex(), -1) << "COM 0 is no port of the machine";
    EXPECT_EQ(dlg.CB_Prot->currentText(), QStringLiteral("Modbus"));
    EXPECT_EQ(dlg.CBSpeed->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(dlg.CBParity->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(dlg.CBStop->currentText(), QStringLiteral("2"));
    EXPECT_EQ(dlg.SEWaitTime->value(), 700);
    EXPECT_EQ(dlg.SEGuardTime->value(), 1000);
    EXPECT_EQ(dlg.SEDemoteAfter->value(), 3);
    EXPECT_EQ(dlg.SEDemotePeriod->value(), 10);

    // These orders fix what the stored Parity and StopBits numbers mean as indexes: for example,
    // Parity 3 is Mark and StopBits 1 is 1,5.
    EXPECT_EQ(Items(dlg.CB_Prot), (QStringList{"Modbus", "Vega"}));
    EXPECT_EQ(Items(dlg.CBSpeed), (QStringList{"9600", "14400", "19200", "38400", "56000", "57600", "115200"}));
    EXPECT_EQ(Items(dlg.CBParity), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(Items(dlg.CBStop), (QStringList{"1", "1,5", "2"}));
    EXPECT_EQ(dlg.Bt_OK->text(), QStringLiteral("Принять"));
    EXPECT_EQ(dlg.Bt_PortCancel->text(), QStringLiteral("Отмена"));
    dlg.hide();
}

// 4800 is not in the list, so the speed box falls back to its first item. Because accepting stores
// what the controls show, Speed becomes 9600. Parity 0, StopBits 0, Vega and 250 pass through as
// None, 1, Vega and 250.
TEST_F(PortDialog, Speed4800IsShownAs9600AndStoredAs9600) {
    TfPC_port_options dlg;
    dlg.Speed = 4800;
    dlg.Parity = 0;
    dlg.StopBits = 0;
    dlg.Protocol = PortProtocol::Vega;
    dlg.WaitTime = 250;
    QString shown;
    // RunWhile opens the dialog and runs the lambda while it is open; the returned bool is read as
    // whether the dialog was accepted.
    const bool accepted = RunWhile(dlg, [&] {
        // The text is read inside the run, while the controls still show the loaded values, before
        // Enter closes the dialog.
        shown = dlg.CBSpeed->currentText();
        QTest::keyClick(dlg.CBSpeed, Qt::Key_Return);
    });
    EXPECT_EQ(shown, QStringLiteral("9600"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(dlg.Speed, 9600);
    EXPECT_EQ(dlg.Parity, 0);
    EXPECT_EQ(dlg.StopBits, 0);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Vega);
    EXPECT_EQ(dlg.WaitTime, 250);
    // No port was selected: said so, the previous number kept, accepted all the same.
    EXPECT_EQ(dlg.COM_Num, 0);
    // texts() holds every message raised during the run, and exactly one is expected.
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Выберите СОМ порт"});
}

// Each listed rate selects its own item, so show() matches Speed against the item texts. One
// dialog is reused, and it is shown and hidden on each pass so the controls are reloaded. Speed 0
// at the end again falls back to 9600.
TEST_F(PortDialog, EveryRateOfTheListIsShownAsItself) {
    TfPC_port_options dlg;
    for (int rate : {9600, 14400, 19200, 38400, 56000, 57600, 115200}) {
        dlg.Speed = rate;
        dlg.show();
        EXPECT_EQ(dlg.CBSpeed->currentText(), QString::number(rate));
        dlg.hide();
    }
    dlg.Speed = 0;
    dlg.show();
    EXPECT_EQ(dlg.CBSpeed->currentText(), QStringLiteral("9600"));
    dlg.hide();
}

// Every list is moved off its default to an index with a distinct stored result: protocol 1 is
// Vega, speed 6 is 115200, parity 3 is Mark, and stop 1 is 1,5, which is stored as 1.
TEST_F(PortDialog, EnterInAnyControlAcceptsWhatTheControlsShow) {
    TfPC_port_options dlg;
    const bool accepted = RunWhile(dlg, [&] {
        dlg.CB_Prot->setCurrentIndex(1);
        dlg.CBSpeed->setCurrentIndex(6);
        dlg.CBParity->setCurrentIndex(3);
        dlg.CBStop->setCurrentIndex(1);
        // Typed and not yet taken by the field: Enter takes each of them.
        for (auto [spin, text] : {std::pair{dlg.SEWaitTime, "1234"}, std::pair{dlg.SEGuardTime, "250"},
                                  std::pair{dlg.SEDemoteAfter, "0"}, std::pair{dlg.SEDemotePeriod, "3600"}}) {
            // Focus plus select-all makes the typed text replace the whole current value instead
            // of being inserted into it.
            spin->setFocus();
            Edit(spin)->selectAll();
            QTest::keyClicks(Edit(spin), text);
        }
        // Qt::Key_Enter is the keypad key, while the other tests use Return; this test shows that
        // both accept.
        QTest::keyClick(Edit(dlg.SEDemotePeriod), Qt::Key_Enter);
    });
    ASSERT_TRUE(accepted);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Vega);
    EXPECT_EQ(dlg.Speed, 115200);
    EXPECT_EQ(dlg.Parity, 3);
    EXPECT_EQ(dlg.StopBits, 1);
    EXPECT_EQ(dlg.WaitTime, 1234);
    EXPECT_EQ(dlg.GuardTime, 250);
    EXPECT_EQ(dlg.DemoteAfter, 0);
    EXPECT_EQ(dlg.DemotePeriod, 3600);

    // Enter on the cancel button accepts too: the form sees the key first.
    dlg.WaitTime = 42;
    EXPECT_TRUE(RunWhile(dlg, [&] { QTest::keyClick(dlg.Bt_PortCancel, Qt::Key_Return); }));
    // The stored value is 42, not 1234, because opening the dialog again reloaded the wait time
    // field from WaitTime.
    EXPECT_EQ(dlg.WaitTime, 42);

    // And the button itself.
    EXPECT_TRUE(RunWhile(dlg, [&] { QTest::mouseClick(dlg.Bt_OK, Qt::LeftButton); }));
}

// The dialog is rejected twice, once with Escape and once with the cancel button, each time after
// every list and number has been changed. Neither run may write anything back.
TEST_F(PortDialog, EscapeAndCancelLeaveTheValuesAsTheyWere) {
    TfPC_port_options dlg;
    dlg.Speed = 19200;
    auto change = [&] {
        dlg.CB_Prot->setCurrentIndex(1);
        dlg.CBSpeed->setCurrentIndex(6);
        dlg.CBParity->setCurrentIndex(4);
        dlg.SEWaitTime->setValue(3000);
        dlg.SEGuardTime->setValue(5);
        dlg.SEDemoteAfter->setValue(9);
        dlg.SEDemotePeriod->setValue(99);
    };
    EXPECT_FALSE(RunWhile(dlg, [&] {
        change();
        QTest::keyClick(dlg.CBParity, Qt::Key_Escape);
    }));
    EXPECT_FALSE(RunWhile(dlg, [&] {
        change();
        QTest::mouseClick(dlg.Bt_PortCancel, Qt::LeftButton);
    }));
    EXPECT_EQ(dlg.COM_Num, 0);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Modbus);
    EXPECT_EQ(dlg.Speed, 19200);
    EXPECT_EQ(dlg.Parity, 2);
    EXPECT_EQ(dlg.StopBits, 2);
    EXPECT_EQ(dlg.WaitTime, 700);
    EXPECT_EQ(dlg.GuardTime, 1000);
    EXPECT_EQ(dlg.DemoteAfter, 3);
    EXPECT_EQ(dlg.DemotePeriod, 10);
    // Rejecting raises no message, not even the missing-port notice that an accepted run shows for
    // COM 0.
    EXPECT_TRUE(dialogs.texts().empty());

    // The next showing starts from the kept values again.
    dlg.show();
    // The controls are reloaded from the fields, not kept from the cancelled edits: speed shows
    // 19200, not the 115200 that was picked.
    EXPECT_EQ(dlg.CBSpeed->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(dlg.CBParity->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(dlg.SEWaitTime->value(), 700);
    EXPECT_EQ(dlg.SEGuardTime->value(), 1000);
    EXPECT_EQ(dlg.SEDemoteAfter->value(), 3);
    EXPECT_EQ(dlg.SEDemotePeriod->value(), 10);
    dlg.hide();
}

// Each number field keeps to its range whatever is typed: the wait time to
// 1..5000 ms, the others to the ranges the configuration file accepts.
TEST_F(PortDialog, NumberFieldsStayWithinTheirRanges) {
    TfPC_port_options dlg;
    // above and below are texts typed past each end of the range. interpretText() then makes the
    // spin box commit whatever it accepts of them.
    struct Case {
        QSpinBox *spin;
        int min, max;
        const char *above, *below;
    };
    const Case cases[] = {
        {dlg.SEWaitTime, 1, 5000, "9999", "0"},
        {dlg.SEGuardTime, 0, 60000, "99999", "-5"},
        {dlg.SEDemoteAfter, 0, 1000, "5000", "-1"},
        {dlg.SEDemotePeriod, 1, 3600, "9999", "0"},
    };
    dlg.show();
    for (const Case &c : cases) {
        // The object name labels each failure with the field it came from.
        SCOPED_TRACE(c.spin->objectName().toStdString());
        EXPECT_EQ(c.spin->minimum(), c.min);
        EXPECT_EQ(c.spin->maximum(), c.max);
        for (const char *typed : {c.above, c.below}) {
            c.spin->setFocus();
            Edit(c.spin)->selectAll();
            QTest::keyClicks(Edit(c.spin), typed);
            c.spin->interpretText();
            EXPECT_GE(c.spin->value(), c.min) << typed;
            EXPECT_LE(c.spin->value(), c.max) << typed;
        }
    }
    // Never demoting says so in words.
    dlg.SEDemoteAfter->setValue(0);
    // At its minimum of 0 the field shows its special-value text instead of the digit.
    EXPECT_EQ(Edit(dlg.SEDemoteAfter)->text(), QStringLiteral("никогда"));
    dlg.hide();
}

// Every label and field is inside the dialog and wide enough for its text
// in the font in use, and no two overlap.
TEST_F(PortDialog, EveryTextIsShownWhole) {
    // Labels are checked against the pixel width of their own text, and fields and buttons against
    // Qt's minimum size hint. All twenty widgets are then collected for the containment and
    // overlap checks.
    TfPC_port_options dlg;
    dlg.DemoteAfter = 0;  // "никогда", the longest text of a number field
    dlg.show();
    const QRect inside = dlg.rect();
    std::vector<std::pair<QWidget *, QRect>> placed;
    for (QLabel *l :
         {dlg.Label1, dlg.Label2, dlg.Label3, dlg.Label4, dlg.Label5, dlg.Label6, dlg.Label7, dlg.Label8, dlg.Label9}) {
        SCOPED_TRACE(l->text().toStdString());
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        placed.emplace_back(l, l->geometry());
    }
    for (QWidget *w : std::initializer_list<QWidget *>{dlg.CBPort, dlg.CB_Prot, dlg.CBSpeed, dlg.CBParity, dlg.CBStop,
                                                       dlg.SEWaitTime, dlg.SEGuardTime, dlg.SEDemoteAfter,
                                                       dlg.SEDemotePeriod, dlg.Bt_OK, dlg.Bt_PortCancel}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
        EXPECT_GE(w->height(), w->minimumSizeHint().height());
        placed.emplace_back(w, w->geometry());
    }
    // Each pair is tested once, with j starting after i, so 20 widgets give 190 overlap checks.
    // Each geometry() rectangle is compared with the dialog's rect().
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(inside.contains(placed[i].second)) << placed[i].first->objectName().toStdString();
        for (size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                << placed[i].first->objectName().toStdString() << " and "
                << placed[j].first->objectName().toStdString();
    }
    dlg.hide();
}

// COM entries of the test program's ports folder, removed again at the end.
class PortsFolder {
public:
    // The folder is the one serial::PortsDir() names. mkdir succeeds only if the folder did not
    // exist, so created_ makes the destructor remove only a folder this object made.
    PortsFolder() {
        dir_ = serial::PortsDir();
        created_ = mkdir(dir_.c_str(), 0755) == 0;
    }
    // Links go first, then the terminal descriptors, then the plain file, and the folder last,
    // because rmdir removes only an empty folder.
    ~PortsFolder() {
        for (const std::string &l : links_) unlink(l.c_str());
        for (int fd : fds_) close(fd);
        if (!plain_.empty()) unlink(plain_.c_str());
        if (created_) rmdir(dir_.c_str());
    }
    // COMn leading to a new pseudo-terminal; returns the terminal's path.
    std::string AddPty(int n) {
        // openpty gives both ends and the slave's name, and both descriptors stay open until the
        // destructor. If openpty fails, nothing is linked and the empty path returned makes the
        // caller's ASSERT fail.
        int master = -1, slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return {};
        fds_.push_back(master);
        fds_.push_back(slave);
        Link(n, name);
        return name;
    }
    // COMn leading to a plain file: no tty.
    void AddPlainFile(int n) {
        // Only one plain file is tracked, so a second call reuses the same path.
        plain_ = dir_ + "/not-a-tty";
        // The file is opened only to create it, then closed at once.
        close(open(plain_.c_str(), O_CREAT | O_WRONLY, 0644));
        Link(n, plain_);
    }

private:
    // Any existing COMn entry is removed first so that symlink does not fail on the name. Only
    // links actually made are recorded for removal.
    void Link(int n, const std::string &target) {
        const std::string l = dir_ + "/COM" + std::to_string(n);
        unlink(l.c_str());
        if (symlink(target.c_str(), l.c_str()) == 0) links_.push_back(l);
    }
    std::string dir_, plain_;
    bool created_ = false;
    std::vector<std::string> links_;
    std::vector<int> fds_;
};

// COM3 and COM7 lead to pseudo-terminals and COM9 to a plain file. COM7 is added before COM3, so
// the ascending order cannot come from creation order.
TEST_F(PortDialog, PortListIsTheComMapAscendingWithTheDeviceInATooltip) {
    PortsFolder ports;
    const std::string pty7 = ports.AddPty(7);
    const std::string pty3 = ports.AddPty(3);
    ASSERT_FALSE(pty7.empty());
    ASSERT_FALSE(pty3.empty());
    ports.AddPlainFile(9);

    TfPC_port_options dlg;
    dlg.COM_Num = 7;
    dlg.show();
    const QStringList items = Items(dlg.CBPort);
    // Exactly the machine's list (legacy UARTs of this machine included), in order.
    QStringList expected;
    // The expected list comes from the same COM map the dialog reads, so ports the machine already
    // has may appear besides the ones added here.
    for (int n : serial::ListComPorts()) expected << QStringLiteral("COM%1").arg(n);
    EXPECT_EQ(items, expected);
    const qsizetype i3 = items.indexOf("COM3"), i7 = items.indexOf("COM7");
    ASSERT_GE(i3, 0);
    ASSERT_GT(i7, i3) << "ascending by number";
    EXPECT_EQ(items.indexOf("COM9"), -1) << "leads to no tty";
    for (const QString &item : items)
        EXPECT_TRUE(item.startsWith("COM") && item.mid(3).toInt() > 0) << item.toStdString();

    // The configured port is selected; each entry names its device.
    EXPECT_EQ(dlg.CBPort->currentText(), QStringLiteral("COM7"));
    // Each item's tooltip is stored under Qt::ToolTipRole and must contain the terminal path its
    // link leads to. The box's own tooltip follows the current item, COM7.
    EXPECT_TRUE(dlg.CBPort->itemData(int(i3), Qt::ToolTipRole).toString().contains(QString::fromStdString(pty3)));
    EXPECT_TRUE(dlg.CBPort->itemData(int(i7), Qt::ToolTipRole).toString().contains(QString::fromStdString(pty7)));
    EXPECT_TRUE(dlg.CBPort->toolTip().contains(QString::fromStdString(pty7)));
    dlg.hide();

    // Accepting with COM3 chosen stores 3.
    EXPECT_TRUE(RunWhile(dlg, [&] {
        dlg.CBPort->setCurrentIndex(int(i3));
        QTest::keyClick(dlg.CBPort, Qt::Key_Return);
    }));
    EXPECT_EQ(dlg.COM_Num, 3);
    EXPECT_TRUE(dialogs.texts().empty());

    // A port that has gone away is not selected on the next showing.
    dlg.COM_Num = 8;
    dlg.show();
    EXPECT_EQ(dlg.CBPort->currentIndex(), -1);
    dlg.hide();
}

}  // namespace
