#include "Pc_portoptions.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>

#include "Zem_conver.h"
#include "com_map.h"
#include "dialogs.h"

namespace {

constexpr int kClientWidth = 282;
constexpr int kClientHeight = 236;

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, int y) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(12, y, 156, 24);
    return l;
}

QComboBox *MakeList(QWidget *parent, const char *name, const QStringList &items, int y) {
    auto *cb = new QComboBox(parent);
    cb->setObjectName(QString::fromLatin1(name));
    cb->setEditable(false);
    cb->addItems(items);
    cb->setGeometry(170, y, 100, 24);
    return cb;
}

// "COMn" -> n; -1 when the text is not COM followed by a decimal number.
int ComNumberOf(const QString &text) {
    if (!text.startsWith(QLatin1String("COM"))) return -1;
    bool ok = false;
    const int n = text.mid(3).toInt(&ok, 10);
    return ok ? n : -1;
}

// The device COM n leads to, for the entry's tooltip: its path in the COM
// map and, for a link, the device behind it.
QString DeviceTip(int n) {
    const QString path = QString::fromStdString(serial::ComDevicePath(n));
    const QFileInfo info(path);
    const QString target = info.canonicalFilePath();
    if (info.isSymLink() && !target.isEmpty() && target != path) return path + QStringLiteral(" → ") + target;
    return path;
}

}  // namespace

TfPC_port_options::TfPC_port_options(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fPC_port_options"));
    // "СОМ" in Cyrillic letters, as the program has always written it.
    setWindowTitle(QStringLiteral("Настройка СОМ порта компьютера"));
    setFixedSize(kClientWidth, kClientHeight);  // a fixed dialog border
    setSizeGripEnabled(false);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Порт"), 12);
    CBPort = MakeList(this, "CBPort", {}, 12);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("Протокол"), 42);
    CB_Prot = MakeList(this, "CB_Prot", {QStringLiteral("Modbus"), QStringLiteral("Vega")}, 42);
    Label3 = MakeLabel(this, "Label3", QStringLiteral("Скорость"), 72);
    CBSpeed =
        MakeList(this, "CBSpeed",
                 {QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("38400"),
                  QStringLiteral("56000"), QStringLiteral("57600"), QStringLiteral("115200")},
                 72);
    Label4 = MakeLabel(this, "Label4", QStringLiteral("Четность"), 102);
    CBParity = MakeList(this, "CBParity",
                        {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("Mark"),
                         QStringLiteral("Space")},
                        102);
    Label5 = MakeLabel(this, "Label5", QStringLiteral("Стоповых бит"), 132);
    CBStop = MakeList(this, "CBStop", {QStringLiteral("1"), QStringLiteral("1,5"), QStringLiteral("2")}, 132);
    Label6 = MakeLabel(this, "Label6", QStringLiteral("Ожидание ответа, мс:"), 162);
    SEWaitTime = new QSpinBox(this);
    SEWaitTime->setObjectName(QStringLiteral("SEWaitTime"));
    SEWaitTime->setRange(kWaitMin, kWaitMax);
    SEWaitTime->setGeometry(170, 162, 100, 24);

    Bt_OK = new QPushButton(QStringLiteral("Принять"), this);
    Bt_OK->setObjectName(QStringLiteral("Bt_OK"));
    Bt_OK->setGeometry(46, 200, 90, 26);
    Bt_PortCancel = new QPushButton(QStringLiteral("Отмена"), this);
    Bt_PortCancel->setObjectName(QStringLiteral("Bt_PortCancel"));
    Bt_PortCancel->setGeometry(146, 200, 90, 26);
    // Enter belongs to the form (below), not to whichever button has focus.
    Bt_OK->setAutoDefault(false);
    Bt_PortCancel->setAutoDefault(false);
    connect(Bt_OK, &QPushButton::clicked, this, &TfPC_port_options::Bt_OKClick);
    connect(Bt_PortCancel, &QPushButton::clicked, this, &TfPC_port_options::Bt_PortCancelClick);

    // The closed list names the device of the port it shows.
    connect(CBPort, &QComboBox::currentIndexChanged, this, [this](int i) {
        CBPort->setToolTip(i >= 0 ? CBPort->itemData(i, Qt::ToolTipRole).toString() : QString());
    });

    // Keys previewed by the form: every control passes its keys here first.
    for (QWidget *w :
         std::initializer_list<QWidget *>{CBPort, CB_Prot, CBSpeed, CBParity, CBStop, SEWaitTime, Bt_OK, Bt_PortCancel})
        w->installEventFilter(this);
    for (QWidget *w : SEWaitTime->findChildren<QWidget *>()) w->installEventFilter(this);
}

bool TfPC_port_options::Run() { return exec() == QDialog::Accepted; }

void TfPC_port_options::showEvent(QShowEvent *event) {
    FillPortList();
    ShowValues();
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    CBPort->setFocus();
    QDialog::showEvent(event);
}

void TfPC_port_options::FillPortList() {
    // The machine's COM numbers through the COM map: ports/COMn entries that
    // lead to a tty, and /dev/ttyS<n-1> with a real UART behind it. Ascending; the list replaces the old one.
    CBPort->clear();
    for (int n : serial::ListComPorts()) {
        CBPort->addItem(QStringLiteral("COM") + QString::number(n));
        CBPort->setItemData(CBPort->count() - 1, DeviceTip(n), Qt::ToolTipRole);
    }
}

void TfPC_port_options::ShowValues() {
    // No entry selected when the COM number is not in the list (COM 0 of a
    // dialog never accepted).
    CBPort->setCurrentIndex(CBPort->findText(QStringLiteral("COM") + QString::number(COM_Num), Qt::MatchExactly));
    const int protocol = static_cast<int>(Protocol);
    CB_Prot->setCurrentIndex(protocol < CB_Prot->count() ? protocol : -1);
    CBSpeed->setCurrentIndex(SpeedIndex(static_cast<uint32_t>(Speed)));
    CBParity->setCurrentIndex(Parity < CBParity->count() ? Parity : -1);
    CBStop->setCurrentIndex(StopBits < CBStop->count() ? StopBits : -1);
    SEWaitTime->setValue(WaitTime);
}

void TfPC_port_options::Bt_OKClick() {
    bool ok = false;
    const int speed = CBSpeed->currentText().toInt(&ok, 10);
    if (ok) Speed = speed;

    const int com = CBPort->currentIndex() >= 0 ? ComNumberOf(CBPort->currentText()) : -1;
    if (com >= 0) {
        COM_Num = static_cast<uint8_t>(com);
    } else {
        // The previous COM number stays, and the dialog still ends accepted:
        // the caller's opening then tells the operator the rest.
        Dialogs().message(MsgKind::Warning, "Выберите СОМ порт", "Marlin");
    }

    // A list without a selection (a code out of range loaded from a file)
    // keeps the value it was shown from.
    if (CB_Prot->currentIndex() >= 0) Protocol = static_cast<PortProtocol>(CB_Prot->currentIndex());
    if (CBParity->currentIndex() >= 0) Parity = static_cast<uint8_t>(CBParity->currentIndex());
    if (CBStop->currentIndex() >= 0) StopBits = static_cast<uint8_t>(CBStop->currentIndex());
    SEWaitTime->interpretText();
    WaitTime = static_cast<uint16_t>(SEWaitTime->value());
    accept();
}

void TfPC_port_options::Bt_PortCancelClick() { reject(); }

bool TfPC_port_options::HandleKey(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Bt_OKClick(); return true;
    case Qt::Key_Escape: Bt_PortCancelClick(); return true;
    default: return false;
    }
}

bool TfPC_port_options::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent *>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

void TfPC_port_options::keyPressEvent(QKeyEvent *event) {
    if (!HandleKey(event)) QDialog::keyPressEvent(event);
}
