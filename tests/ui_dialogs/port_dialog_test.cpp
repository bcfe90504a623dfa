// The port settings dialog: its six values, the lists it shows
// them in, the machine's port list through the COM map, Enter and Escape.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Pc_portoptions.h"
#include "com_map.h"
#include "dialog_fixture.h"
#include "dialogs.h"

namespace {

using uidlg::RunWhile;

QLineEdit *Edit(QSpinBox *spin) { return spin->findChild<QLineEdit *>(); }

QStringList Items(const QComboBox *cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
    return out;
}

class PortDialog : public testing::Test {
protected:
    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
};

TEST_F(PortDialog, NeverAcceptedShowsNoPortModbus9600EvenTwoAnd700) {
    TfPC_port_options dlg;
    EXPECT_EQ(dlg.COM_Num, 0);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Modbus);
    EXPECT_EQ(dlg.Speed, 0);
    EXPECT_EQ(dlg.Parity, 2);
    EXPECT_EQ(dlg.StopBits, 2);
    EXPECT_EQ(dlg.WaitTime, 700);

    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка СОМ порта компьютера"));
    EXPECT_EQ(dlg.CBPort->currentIndex(), -1) << "COM 0 is no port of the machine";
    EXPECT_EQ(dlg.CB_Prot->currentText(), QStringLiteral("Modbus"));
    EXPECT_EQ(dlg.CBSpeed->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(dlg.CBParity->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(dlg.CBStop->currentText(), QStringLiteral("2"));
    EXPECT_EQ(dlg.SEWaitTime->value(), 700);

    EXPECT_EQ(Items(dlg.CB_Prot), (QStringList{"Modbus", "Vega"}));
    EXPECT_EQ(Items(dlg.CBSpeed), (QStringList{"9600", "14400", "19200", "38400", "56000", "57600", "115200"}));
    EXPECT_EQ(Items(dlg.CBParity), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(Items(dlg.CBStop), (QStringList{"1", "1,5", "2"}));
    EXPECT_EQ(dlg.Bt_OK->text(), QStringLiteral("Принять"));
    EXPECT_EQ(dlg.Bt_PortCancel->text(), QStringLiteral("Отмена"));
    dlg.hide();
}

TEST_F(PortDialog, Speed4800IsShownAs9600AndStoredAs9600) {
    TfPC_port_options dlg;
    dlg.Speed = 4800;
    dlg.Parity = 0;
    dlg.StopBits = 0;
    dlg.Protocol = PortProtocol::Vega;
    dlg.WaitTime = 250;
    QString shown;
    const bool accepted = RunWhile(dlg, [&] {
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
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Выберите СОМ порт"});
}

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

TEST_F(PortDialog, EnterInAnyControlAcceptsWhatTheControlsShow) {
    TfPC_port_options dlg;
    const bool accepted = RunWhile(dlg, [&] {
        dlg.CB_Prot->setCurrentIndex(1);
        dlg.CBSpeed->setCurrentIndex(6);
        dlg.CBParity->setCurrentIndex(3);
        dlg.CBStop->setCurrentIndex(1);
        dlg.SEWaitTime->setFocus();
        Edit(dlg.SEWaitTime)->selectAll();
        QTest::keyClicks(Edit(dlg.SEWaitTime), "1234");
        QTest::keyClick(Edit(dlg.SEWaitTime), Qt::Key_Enter);
    });
    ASSERT_TRUE(accepted);
    EXPECT_EQ(dlg.Protocol, PortProtocol::Vega);
    EXPECT_EQ(dlg.Speed, 115200);
    EXPECT_EQ(dlg.Parity, 3);
    EXPECT_EQ(dlg.StopBits, 1);
    EXPECT_EQ(dlg.WaitTime, 1234);

    // Enter on the cancel button accepts too: the form sees the key first.
    dlg.WaitTime = 42;
    EXPECT_TRUE(RunWhile(dlg, [&] { QTest::keyClick(dlg.Bt_PortCancel, Qt::Key_Return); }));
    EXPECT_EQ(dlg.WaitTime, 42);

    // And the button itself.
    EXPECT_TRUE(RunWhile(dlg, [&] { QTest::mouseClick(dlg.Bt_OK, Qt::LeftButton); }));
}

TEST_F(PortDialog, EscapeAndCancelLeaveTheValuesAsTheyWere) {
    TfPC_port_options dlg;
    dlg.Speed = 19200;
    auto change = [&] {
        dlg.CB_Prot->setCurrentIndex(1);
        dlg.CBSpeed->setCurrentIndex(6);
        dlg.CBParity->setCurrentIndex(4);
        dlg.SEWaitTime->setValue(3000);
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
    EXPECT_TRUE(dialogs.texts().empty());

    // The next showing starts from the kept values again.
    dlg.show();
    EXPECT_EQ(dlg.CBSpeed->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(dlg.CBParity->currentText(), QStringLiteral("Even"));
    EXPECT_EQ(dlg.SEWaitTime->value(), 700);
    dlg.hide();
}

TEST_F(PortDialog, WaitTimeStaysWithin1To5000) {
    TfPC_port_options dlg;
    dlg.show();
    EXPECT_EQ(dlg.SEWaitTime->minimum(), 1);
    EXPECT_EQ(dlg.SEWaitTime->maximum(), 5000);
    dlg.SEWaitTime->setFocus();
    Edit(dlg.SEWaitTime)->selectAll();
    QTest::keyClicks(Edit(dlg.SEWaitTime), "9999");
    dlg.SEWaitTime->interpretText();
    EXPECT_LE(dlg.SEWaitTime->value(), 5000);
    Edit(dlg.SEWaitTime)->selectAll();
    QTest::keyClicks(Edit(dlg.SEWaitTime), "0");
    dlg.SEWaitTime->interpretText();
    EXPECT_GE(dlg.SEWaitTime->value(), 1);
    dlg.hide();
}

// COM entries of the test program's ports folder, removed again at the end.
class PortsFolder {
public:
    PortsFolder() {
        dir_ = serial::PortsDir();
        created_ = mkdir(dir_.c_str(), 0755) == 0;
    }
    ~PortsFolder() {
        for (const std::string &l : links_) unlink(l.c_str());
        for (int fd : fds_) close(fd);
        if (!plain_.empty()) unlink(plain_.c_str());
        if (created_) rmdir(dir_.c_str());
    }
    // COMn leading to a new pseudo-terminal; returns the terminal's path.
    std::string AddPty(int n) {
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
        plain_ = dir_ + "/not-a-tty";
        close(open(plain_.c_str(), O_CREAT | O_WRONLY, 0644));
        Link(n, plain_);
    }

private:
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
