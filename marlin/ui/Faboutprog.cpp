/*
 * Builds the About dialog: a banner pixmap painted from gradients, waves and a path-drawn fish, a
 * rounded frame behind the program text, a project link label and a Close button, all at fixed
 * places in a fixed-size dialog. The link's hover look is kept by eventFilter, installed on the
 * banner, frame, text and link, together with mouseMoveEvent. Entering or moving over the link
 * gives the hover look, and leaving it or moving anywhere else restores the normal one. A left
 * release inside the link calls openUrl. The program text is set again on every show and
 * activation.
 */
#include "Faboutprog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>

#include <cmath>

namespace {

constexpr int kWidth = 571;
constexpr int kHeight = 410;
// The banner is centred in the dialog: (571 - 548) / 2 = 11 px on each side.
constexpr int kBannerWidth = 548;
constexpr int kBannerHeight = 126;

// Link colours: navy in the normal look, blue under the pointer.
const QColor kNavy(0, 0, 128);
const QColor kBlue(0, 0, 255);

// The rounded rectangle around the text area.
class RoundedFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(96, 110, 128), 1.5));
        p.setBrush(QColor(246, 248, 251));
        // Inset by one pixel so the 1.5 px pen is not clipped at the widget's edge; corners have
        // radius 12.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
};

// A band of water: a sine line across the banner, filled below.
void DrawWave(QPainter &p, double baseY, double amplitude, double period, double phase, const QColor &fill) {
    QPainterPath wave;
    // Starts at the bottom-left, follows the curve, then closes along the bottom edge, so the fill
    // covers everything below the line.
    wave.moveTo(0, kBannerHeight);
    // Samples every 4 px; period is pixels per full cycle and phase is in radians, so with period
    // 140 the point x = 70 lies half a cycle on.
    for (int x = 0; x <= kBannerWidth; x += 4)
        wave.lineTo(x, baseY + amplitude * std::sin((x / period) * 2 * M_PI + phase));
    wave.lineTo(kBannerWidth, kBannerHeight);
    wave.closeSubpath();
    p.fillPath(wave, fill);
}

// A marlin leaping to the left: bill, body, sail fin and forked tail.
QPainterPath MarlinShape() {
    QPainterPath body;
    body.moveTo(0, 0);  // tip of the bill
    body.lineTo(34, 9);
    body.cubicTo(48, 2, 70, -4, 96, -2);
    body.cubicTo(118, 0, 136, 8, 150, 16);  // back towards the tail
    body.lineTo(172, 2);                    // upper tail lobe
    body.lineTo(164, 24);
    body.lineTo(176, 44);  // lower tail lobe
    body.lineTo(150, 28);
    body.cubicTo(130, 34, 104, 38, 82, 34);
    body.cubicTo(62, 31, 46, 24, 36, 14);
    body.closeSubpath();

    QPainterPath sail;
    sail.moveTo(50, 4);
    sail.cubicTo(58, -30, 84, -36, 112, -22);
    sail.cubicTo(106, -12, 100, -4, 98, -1);
    sail.cubicTo(80, -3, 64, 0, 50, 4);
    sail.closeSubpath();

    QPainterPath fin;  // pectoral fin
    fin.moveTo(60, 24);
    fin.lineTo(78, 44);
    fin.lineTo(74, 28);
    fin.closeSubpath();
    // United so that where body, sail and fin overlap, the outline has no inner seams.
    return body.united(sail).united(fin);
}

}  // namespace

QPixmap TF_about_prog::BannerPixmap() {
    // The sky fill below covers every pixel, so the pixmap's initial content never shows.
    QPixmap pm(kBannerWidth, kBannerHeight);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, kBannerHeight);
    sky.setColorAt(0.0, QColor(8, 30, 66));
    sky.setColorAt(0.65, QColor(14, 82, 122));
    sky.setColorAt(1.0, QColor(22, 120, 150));
    p.fillRect(pm.rect(), sky);

    // Sparse "signal" dots along a line, as a poll of values over time.
    p.setPen(Qt::NoPen);
    // 26 dots 12 px apart run from x = 236 to x = 536; their alpha cycles 60, 85, 110, 135, 160 as
    // i mod 5 goes 0 to 4.
    for (int i = 0; i < 26; ++i) {
        const double x = 236 + i * 12;
        const double y = 30 + 10 * std::sin(i * 0.7) + 4 * std::cos(i * 1.9);
        p.setBrush(QColor(120, 200, 230, 60 + (i % 5) * 25));
        p.drawEllipse(QPointF(x, y), 2.2, 2.2);
    }

    // Drawn back to front: each later wave lies lower and more opaque over the one before.
    DrawWave(p, 96, 5, 140, 0.0, QColor(40, 150, 180, 110));
    DrawWave(p, 104, 6, 96, 1.3, QColor(60, 175, 200, 120));
    DrawWave(p, 114, 4, 70, 2.1, QColor(110, 205, 225, 140));

    // The fish, with a faint splash where it leaves the water.
    p.save();
    // Translate, then rotate: the fish's own coordinates, with the bill at the origin, turn by -14
    // degrees about that point.
    p.translate(330, 58);
    p.rotate(-14);
    QLinearGradient fishFill(0, -30, 0, 44);
    fishFill.setColorAt(0.0, QColor(190, 225, 245));
    fishFill.setColorAt(1.0, QColor(70, 140, 190));
    p.setBrush(fishFill);
    p.setPen(QPen(QColor(230, 245, 255), 1.2));
    p.drawPath(MarlinShape());
    p.setBrush(QColor(8, 30, 66));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(41, 12), 2.4, 2.4);  // eye
    // Back to untransformed coordinates, so the splash lines are placed in banner pixels.
    p.restore();
    p.setPen(QPen(QColor(220, 245, 255, 160), 1.6));
    for (int i = 0; i < 5; ++i) p.drawLine(QPointF(488 + i * 7, 100 - i * 3), QPointF(492 + i * 9, 88 - i * 5));

    // The name and what it is.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(44);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(title);
    // A dark, translucent copy 2 px down and right of the white title serves as its shadow.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QPointF(26, 62), QStringLiteral("MARLIN"));
    p.setPen(QColor(245, 250, 255));
    p.drawText(QPointF(24, 60), QStringLiteral("MARLIN"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(13);
    p.setFont(sub);
    p.setPen(QColor(200, 230, 245));
    // Two lines, left of the fish: in one the line runs under its fin.
    p.drawText(QPointF(26, 82), QStringLiteral("ОРС сервер для приборов"));
    p.drawText(QPointF(26, 98), QStringLiteral("на последовательных линиях"));
    return pm;
}

TF_about_prog::TF_about_prog(const std::string &versionText, QWidget *parent) : QDialog(parent), version_(versionText) {
    setObjectName(QStringLiteral("F_about_prog"));
    setWindowTitle(QStringLiteral("О программе"));
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);

    // Lb_inet_referenceClick calls whatever openUrl holds, and does nothing when it is empty.
    openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(BannerPixmap());
    // x = (571 - 548) / 2 = 11, the same left edge as the frame below.
    Image1->setGeometry((kWidth - kBannerWidth) / 2, 8, kBannerWidth, kBannerHeight);  // sized to its content
    Image1->setMouseTracking(true);

    Shape1 = new RoundedFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry((kWidth - kBannerWidth) / 2, 144, kBannerWidth, 206);
    Shape1->setMouseTracking(true);

    Lb_about = new QLabel(this);
    Lb_about->setObjectName(QStringLiteral("Lb_about"));
    QFont aboutFont = font();
    aboutFont.setPixelSize(16);
    aboutFont.setBold(true);
    Lb_about->setFont(aboutFont);
    Lb_about->setWordWrap(true);
    Lb_about->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Lb_about->setGeometry(28, 156, kWidth - 56, 140);  // fixed size
    Lb_about->setMouseTracking(true);

    Lb_inet_reference = new QLabel(QString::fromLatin1(kProjectUrl), this);
    Lb_inet_reference->setObjectName(QStringLiteral("Lb_inet_reference"));
    Lb_inet_reference->setCursor(Qt::PointingHandCursor);
    Lb_inet_reference->setMouseTracking(true);
    Lb_inet_reference->setToolTip(QString::fromLatin1(kProjectUrl));
    // Only moved here; adjustSize in SetLinkLook gives it its size.
    Lb_inet_reference->move(28, 310);

    Bt_Close = new QPushButton(QStringLiteral("Закрыть"), this);
    Bt_Close->setObjectName(QStringLiteral("Bt_Close"));
    QFont closeFont = Bt_Close->font();
    closeFont.setBold(true);
    Bt_Close->setFont(closeFont);
    Bt_Close->setGeometry((kWidth - 100) / 2, 364, 100, 30);
    connect(Bt_Close, &QPushButton::clicked, this, &TF_about_prog::Bt_CloseClick);  // Escape: QDialog's reject

    // With mouse tracking on, moves over these children reach the dialog through the filter even
    // with no button held, which is how hover is ended outside the link.
    for (QWidget *w : std::initializer_list<QWidget *>{Image1, Shape1, Lb_about, Lb_inet_reference})
        w->installEventFilter(this);

    // Must follow the link label's creation, since it restyles that label; it also sets hover_ to
    // false.
    SetLinkLook(false);  // creation: the link's normal look
    Lb_about->setText(ProgramText());
    // Put below every sibling, so the text and link drawn over it stay visible.
    Shape1->lower();
}

QString TF_about_prog::ProgramText() const {
    // "ОРС" in Cyrillic letters, as the program has always written it.
    return QStringLiteral("Программа универсального ОРС сервера.") + QLatin1Char('\n') +
           QStringLiteral("Версия программы:") + QString::fromStdString(version_) + QLatin1Char('\n') +
           QStringLiteral("Разработчики ") + QStringLiteral("— команда проекта Marlin.") + QLatin1Char('\n');
}

void TF_about_prog::SetLinkLook(bool hover) {
    // hover_ lets the event handlers skip restyling on every mouse move.
    hover_ = hover;
    QFont f = font();
    f.setPixelSize(16);
    f.setBold(true);
    // Underlined only in the normal look; the hover look drops the underline and turns blue.
    f.setUnderline(!hover);
    Lb_inet_reference->setFont(f);
    QPalette pal = Lb_inet_reference->palette();
    pal.setColor(QPalette::WindowText, hover ? kBlue : kNavy);
    Lb_inet_reference->setPalette(pal);
    // Bold 16 px text changes the width, so the label is resized to fit it.
    Lb_inet_reference->adjustSize();
}

void TF_about_prog::Lb_inet_referenceClick() {
    if (openUrl) openUrl(QUrl(QString::fromLatin1(kProjectUrl)));
}

void TF_about_prog::Bt_CloseClick() { reject(); }

void TF_about_prog::showEvent(QShowEvent *event) {
    // The text is set again on each show, before the base handler runs.
    Lb_about->setText(ProgramText());
    QDialog::showEvent(event);
}

void TF_about_prog::changeEvent(QEvent *event) {
    // And again each time the dialog becomes the active window.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) Lb_about->setText(ProgramText());
    QDialog::changeEvent(event);
}

bool TF_about_prog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Lb_inet_reference) {
        // Enter also counts as hover, so the look changes before the first move.
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
            if (!hover_) SetLinkLook(true);
            // Taken here: a move the label ignored would reach the window,
            // whose moves restore the normal look.
            return event->type() == QEvent::MouseMove;
        } else if (event->type() == QEvent::Leave) {
            // Leave is not consumed and falls through to the base filter.
            if (hover_) SetLinkLook(false);
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
                   Lb_inet_reference->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
            // Counted only on a left release inside the label, so a press dragged off it opens
            // nothing.
            Lb_inet_referenceClick();
            return true;
        }
    } else if (event->type() == QEvent::MouseMove) {
        // Over the window or the program text: the normal look.
        if (hover_) SetLinkLook(false);
    }
    // Events not taken above go on to their widget as usual.
    return QDialog::eventFilter(watched, event);
}

void TF_about_prog::mouseMoveEvent(QMouseEvent *event) {
    // Moves over the dialog itself restore the normal look, as the filter does for its children.
    if (hover_) SetLinkLook(false);
    QDialog::mouseMoveEvent(event);
}
