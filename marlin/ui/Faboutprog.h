// TF_about_prog: the about box "О программе": a banner of the
// project's own drawing, the program text with the version, a link to the
// project's page and a close button.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QUrl;
class QWidget;

class TF_about_prog : public QDialog {
    Q_OBJECT
public:
    // [ui] versionText is the program's VersionText, with its leading blank,
    // as the main window's caption shows it.
    TF_about_prog(const std::string &versionText, QWidget *parent = nullptr);

    // The project's page (a neutral placeholder address).
    static constexpr const char *kProjectUrl = "https://marlin.example/";

    // The program text: four lines separated by line feeds; the second is the
    // version line "Версия программы:" followed by the version text.
    QString ProgramText() const;  // [ui]
    // The banner, 548 by 126 pixels, drawn by the program.
    static QPixmap BannerPixmap();  // [ui]

    // Opens the link; QDesktopServices by default (the tests replace it).
    std::function<void(const QUrl &)> openUrl;

    // The controls (public for the tests).
    QLabel *Image1;             // the banner
    QWidget *Shape1;            // rounded frame around the text area
    QLabel *Lb_about;           // the program text, bold, 16 px
    QLabel *Lb_inet_reference;  // the link, 16 px
    QPushButton *Bt_Close;      // "Закрыть"; Escape too

    // The link's look: false normal (navy, bold, underlined), true hover
    // (blue, bold, not underlined).
    bool LinkHover() const { return hover_; }

public slots:
    void Bt_CloseClick();  // [ui]

protected:
    // FormActivate: composes the program text.
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    // The link's hover look, the window's and the text's normal look, and the click.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void SetLinkLook(bool hover);   // [ui]
    void Lb_inet_referenceClick();  // [ui]

    std::string version_;
    bool hover_ = false;
};
