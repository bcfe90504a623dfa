/*
 * Sets the program's default locale from MARLIN_LOCALE when that is given, then installs Qt's own
 * qtbase translation for the default locale.
 */
#include "Qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InstallQtTranslations() {
    if (const QByteArray forced = qgetenv("MARLIN_LOCALE"); !forced.isEmpty())
        QLocale::setDefault(QLocale(QString::fromLatin1(forced)));
    // Static, so the installed translator outlives this call; a failed load installs nothing.
    static QTranslator qtTexts;
    if (qtTexts.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
}
