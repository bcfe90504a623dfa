#include "Pc_portoptions.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "Zem_conver.h"
#include "com_map.h"
#include "dialogs.h"

namespace {

// The controls' column is at least this wide; the labels' column takes what
// its texts need in the font in use, and the dialog its layout's size.
constexpr int kControlWidth = 100;

// A row of the form: its label and its control.
template <class Control>
Control *Row(QGridLayout *grid, QLabel *&label, const char *labelName, const QString &text, Control *control,
             const char *controlName) {
    QWidget *parent = grid->parentWidget();
    label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(labelName));
    control->setObjectName(QString::fromLatin1(controlName));
    control->setMinimumWidth(kControlWidth);
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
    return control;
}

QComboBox *List(QWidget *parent, const QStringList &items) {
    auto *cb = new QComboBox(parent);
    cb->setEditable(false);
    cb->addItems(items);
    return cb;
}

QSpinBox *Spin(QWidget *parent, int min, int max, const QString &tip) {
    auto *sb = new QSpinBox(parent);
    sb->setRange(min, max);
    sb->setToolTip(tip);
    return sb;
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
    setSizeGripEnabled(false);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(14);
    layout->addLayout(grid);
    // A fixed dialog border, as large as the rows need in the font in use.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    CBPort = Row(grid, Label1, "Label1", QStringLiteral("Порт"), List(this, {}), "CBPort");
    CB_Prot = Row(grid, Label2, "Label2", QStringLiteral("Протокол"),
                  List(this, {QStringLiteral("Modbus"), QStringLiteral("Vega")}), "CB_Prot");
    CBSpeed = Row(
        grid, Label3, "Label3", QStringLiteral("Скорость"),
        List(this, {QStringLiteral("9600"), QStringLiteral("14400"), QStringLiteral("19200"), QStringLiteral("38400"),
                    QStringLiteral("56000"), QStringLiteral("57600"), QStringLiteral("115200")}),
        "CBSpeed");
    CBParity = Row(grid, Label4, "Label4", QStringLiteral("Четность"),
                   List(this, {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                               QStringLiteral("Mark"), QStringLiteral("Space")}),
                   "CBParity");
    CBStop = Row(grid, Label5, "Label5", QStringLiteral("Стоповых бит"),
                 List(this, {QStringLiteral("1"), QStringLiteral("1,5"), QStringLiteral("2")}), "CBStop");
    SEWaitTime = Row(grid, Label6, "Label6", QStringLiteral("Ожидание ответа, мс:"), Spin(this, kWaitMin, kWaitMax, {}),
                     "SEWaitTime");
    SEGuardTime = Row(grid, Label7, "Label7", QStringLiteral("Защитная пауза, мс:"),
                      Spin(this, PortSettings::kGuardTimeRange.min, PortSettings::kGuardTimeRange.max,
                           QStringLiteral("После запроса, оставшегося без ответа, прибор опрашивается снова\n"
                                          "не раньше, чем линия промолчит столько миллисекунд:\n"
                                          "опоздавший ответ не будет принят за ответ на новый запрос.")),
                      "SEGuardTime");
    SEDemoteAfter = Row(grid, Label8, "Label8", QStringLiteral("Демотировать после ошибок подряд:"),
                        Spin(this, PortSettings::kDemoteAfterRange.min, PortSettings::kDemoteAfterRange.max,
                             QStringLiteral("Прибор, не ответивший столько раз подряд, опрашивается\n"
                                            "только раз в период, пока не ответит снова.\n"
                                            "0: никогда.")),
                        "SEDemoteAfter");
    SEDemoteAfter->setSpecialValueText(QStringLiteral("никогда"));
    SEDemotePeriod = Row(grid, Label9, "Label9", QStringLiteral("Период опроса демотированного, с:"),
                         Spin(this, PortSettings::kDemotePeriodRange.min, PortSettings::kDemotePeriodRange.max,
                              QStringLiteral("Как часто демотированный прибор опрашивается, пока не ответит.")),
                         "SEDemotePeriod");

    Bt_OK = new QPushButton(QStringLiteral("Принять"), this);
    Bt_OK->setObjectName(QStringLiteral("Bt_OK"));
    Bt_OK->setMinimumWidth(90);
    Bt_PortCancel = new QPushButton(QStringLiteral("Отмена"), this);
    Bt_PortCancel->setObjectName(QStringLiteral("Bt_PortCancel"));
    Bt_PortCancel->setMinimumWidth(90);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Bt_OK);
    buttons->addSpacing(10);
    buttons->addWidget(Bt_PortCancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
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
         std::initializer_list<QWidget *>{CBPort, CB_Prot, CBSpeed, CBParity, CBStop, SEWaitTime, SEGuardTime,
                                          SEDemoteAfter, SEDemotePeriod, Bt_OK, Bt_PortCancel})
        w->installEventFilter(this);
    for (QSpinBox *spin : {SEWaitTime, SEGuardTime, SEDemoteAfter, SEDemotePeriod})
        for (QWidget *w : spin->findChildren<QWidget *>()) w->installEventFilter(this);
}

bool TfPC_port_options::Run() { return exec() == QDialog::Accepted; }

void TfPC_port_options::showEvent(QShowEvent *event) {
    FillPortList();
    ShowValues();
    // The title bar cuts a caption wider than the dialog: room for it, its
    // icon and the title bar's buttons.
    const int captionWidth = fontMetrics().horizontalAdvance(windowTitle()) + 160;
    if (width() < captionWidth) resize(captionWidth, height());
    setMinimumWidth(std::max(minimumWidth(), captionWidth));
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
    std::vector<int> ports = serial::ListComPorts();
    if (offered) ports = offered(ports);
    for (int n : ports) {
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
    SEGuardTime->setValue(GuardTime);
    SEDemoteAfter->setValue(DemoteAfter);
    SEDemotePeriod->setValue(DemotePeriod);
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
    for (QSpinBox *spin : {SEWaitTime, SEGuardTime, SEDemoteAfter, SEDemotePeriod}) spin->interpretText();
    WaitTime = static_cast<uint16_t>(SEWaitTime->value());
    GuardTime = static_cast<uint16_t>(SEGuardTime->value());
    DemoteAfter = static_cast<uint16_t>(SEDemoteAfter->value());
    DemotePeriod = static_cast<uint16_t>(SEDemotePeriod->value());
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
