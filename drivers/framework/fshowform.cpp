/*
 * Builds the communication-parameters dialog and shows it modally on the application's thread.
 * Each show reloads the port number and bus address from the link record. Accepting writes the
 * address back with one atomic store, so the polling thread reads either the old address or the
 * new one. Key presses on the dialog, the address field and the button all go through HandleKey,
 * which decides what is let through.
 */
#include "fshowform.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "drv_link.h"

namespace {

// The form's size as it was drawn; it only ever grows wider, for its caption.
constexpr int kFormWidth = 216;
constexpr int kFormHeight = 175;

// [ui] Wide enough for the caption: the title bar, in the desktop's font,
// cuts a caption wider than the window, and needs room for its icon and
// buttons besides.
int WidthForCaption(const QString &caption) {
    // 160 pixels is the room left for the title bar's icon and buttons. A caption whose advance is
    // 56 pixels or less keeps the drawn width of 216.
    return std::max(kFormWidth, QFontMetrics(QApplication::font()).horizontalAdvance(caption) + 160);
}

QFont FormFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    return f;
}

QLabel *MakeLabel(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h) {
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    // Starts from the form's font, which the constructor sets before creating the labels, so only
    // the size and the weight change.
    QFont f = parent->font();
    f.setPixelSize(13);
    f.setBold(true);
    label->setFont(f);
    label->setGeometry(x, y, w, h);
    return label;
}

QSpinBox *MakeSpin(QWidget *parent, const QString &name, int x, int y, int w, int h) {
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setGeometry(x, y, w, h);
    return spin;
}

bool IsDigitKey(const QKeyEvent *event) {
    // A digit typed with Ctrl, Alt or Meta held is a shortcut, not input, so it is not passed on.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9');
}

// Keys that carry no character: focus moves, the spin arrows, cursor
// movement and Delete inside the field. They keep their usual role.
bool IsNavigationKey(int key) {
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Delete:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta: return true;
    default: return false;
    }
}

}  // namespace

TForm1::TForm1(sCOM_Link_dll *link, QWidget *parent) : QDialog(parent), pLink(link) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Параметры связи"));
    setFont(FormFont());
    const int width = WidthForCaption(windowTitle());
    setGeometry(202, 108, width, kFormHeight);
    // The fixed size stops resizing. Example: a width of 276 gives dx = 30, and every control
    // shifts right by 30.
    setFixedSize(width, kFormHeight);
    // The controls keep their places, centred in the wider form.
    const int dx = (width - kFormWidth) / 2;

    // Created in tab order: address, button, port.
    Label1 = MakeLabel(this, QStringLiteral("Label1"), QStringLiteral("Адрес:"), 16 + dx, 72, 50, 16);
    SE_ModAddr = MakeSpin(this, QStringLiteral("SE_ModAddr"), 128 + dx, 64, 57, 22);
    // Keeps the stored value within one byte, the byte that BusAddress puts into each request.
    SE_ModAddr->setRange(0, 255);

    Button1 = new QPushButton(QStringLiteral("Принять"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(112 + dx, 112, 75, 25);
    // Enter is handled by HandleKey, which clicks the button itself.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    Label2 = MakeLabel(this, QStringLiteral("Label2"), QStringLiteral("СОМ порт:"), 16 + dx, 40, 77, 16);
    SE_COMNum = MakeSpin(this, QStringLiteral("SE_COMNum"), 128 + dx, 32, 57, 22);
    // The port is only shown, never edited; a negative number would be clamped to 0 on display.
    SE_COMNum->setRange(0, 0x7FFFFFFF);
    SE_COMNum->setReadOnly(true);
    SE_COMNum->setEnabled(false);

    setTabOrder(SE_ModAddr, Button1);
    setTabOrder(Button1, SE_COMNum);
    SE_ModAddr->setFocus();

    // Key presses on the address field and the button reach the filter before those widgets see
    // them. keyPressEvent covers keys that reach the dialog itself.
    SE_ModAddr->installEventFilter(this);
    Button1->installEventFilter(this);
}

void TForm1::showEvent(QShowEvent *event) {
    // Read at every show, so the window reflects changes made after it was built.
    SE_COMNum->setValue(pLink->COMNum);
    SE_ModAddr->setValue(drv::LoadModAddr(pLink));
    QDialog::showEvent(event);
}

void TForm1::Button1Click() {
    // Commits text still being typed, so a value entered without leaving the field is the one
    // stored.
    SE_ModAddr->interpretText();
    drv::StoreModAddr(pLink, SE_ModAddr->value());
    accept();
}

bool TForm1::HandleKey(QKeyEvent *event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Button1->click();
        return true;
    }
    if (key == Qt::Key_Escape) {
        reject();
        return true;
    }
    // Digits, Backspace and navigation keys go on to normal handling; any other key, such as a
    // letter or a minus sign, is swallowed.
    if (key == Qt::Key_Backspace || IsDigitKey(event) || IsNavigationKey(key)) return false;
    return true;
}

void TForm1::keyPressEvent(QKeyEvent *event) {
    if (!HandleKey(event)) QDialog::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && (watched == SE_ModAddr || watched == Button1))
        return HandleKey(static_cast<QKeyEvent *>(event));
    return QDialog::eventFilter(watched, event);
}

void ShowConfigWindow(sCOM_Link_dll *link) {
    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // exec needs the application's thread; anywhere else the call only writes to stderr.
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        std::fprintf(stderr, "Параметры связи: no GUI on this thread, the window is not shown\n");
        return;
    }
    // The form lives on the stack, and exec blocks until the operator closes it.
    TForm1 form(link);
    form.exec();
}
