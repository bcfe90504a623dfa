/*
 * Locates and opens the operator's HTML guide. GuidePlaces lists the candidate paths and FindGuide
 * returns the first one that is an existing file. OpenGuide shows a warning when no guide exists
 * or the opener refuses it, naming either the places searched or the path to open by hand.
 */
#include "Help_guide.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include "dialogs.h"

#ifndef MARLIN_GUIDE_SUBDIR
// A build may define another subfolder; this one is the default.
#define MARLIN_GUIDE_SUBDIR "share/doc/marlin/guide"
#endif

namespace {
const char *const kCaption = "Marlin";
}

QStringList GuidePlaces(const QString &programDir) {
    const QString sub = QStringLiteral(MARLIN_GUIDE_SUBDIR "/index.html");
    const QDir dir(programDir);
    // cleanPath folds away the ../ part: with /opt/m/bin, the second place is
    // /opt/m/share/doc/marlin/guide/index.html.
    return {QDir::cleanPath(dir.filePath(sub)), QDir::cleanPath(dir.filePath("../" + sub))};
}

QString FindGuide(const QString &programDir) {
    for (const QString &place : GuidePlaces(programDir))
        if (QFileInfo(place).isFile()) return QFileInfo(place).absoluteFilePath();
    return {};
}

UrlOpener DesktopOpener() {
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

bool OpenGuide(const QString &programDir, const UrlOpener &open) {
    const QString guide = FindGuide(programDir);
    if (guide.isEmpty()) {
        std::string text = "Руководство оператора не найдено.\nИскали файл:\n";
        for (const QString &place : GuidePlaces(programDir)) text += place.toStdString() + "\n";
        Dialogs().message(MsgKind::Warning, text, kCaption);
        return false;
    }
    if (!open(QUrl::fromLocalFile(guide))) {
        Dialogs().message(MsgKind::Warning,
                          "Не удалось открыть руководство оператора в браузере.\nОткройте файл сами:\n" +
                              guide.toStdString(),
                          kCaption);
        return false;
    }
    return true;
}
