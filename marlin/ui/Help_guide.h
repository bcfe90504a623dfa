// The operator's guide: an HTML folder that comes with the program, opened
// in the desktop's browser ("Справка программы", F3).
//
// The build copies it into the program's folder and an installation puts it
// under the data folder, so it is looked for relative to the program, in
// this order:
//   <program folder>/share/doc/marlin/guide/index.html   (the build; an
//       installation with the program at the top of its prefix)
//   <program folder>/../share/doc/marlin/guide/index.html (the program in
//       the prefix's bin/)
// ("share" being the installation's data folder.)
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The places the guide's index.html is looked for, in order.
QStringList GuidePlaces(const QString &programDir);  // [any]
// The first of them that exists, absolute; empty when there is none.
QString FindGuide(const QString &programDir);  // [any]

// Opens a URL; true when it went to a handler.
using UrlOpener = std::function<bool(const QUrl &)>;
// The desktop's handler (QDesktopServices).
UrlOpener DesktopOpener();  // [ui]

// Opens the guide with open. When there is none, or the handler refused
// it, the operator is told so, with the places looked in; false then.
bool OpenGuide(const QString &programDir, const UrlOpener &open);  // [ui]
