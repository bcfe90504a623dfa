// The operator's guide behind F3: found in the build's program folder and in
// the two installed layouts, handed to the opener as a file URL, and, when it
// is missing or the desktop cannot open it, the operator told where it was
// looked for. The opener is the test's own, so no browser starts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "Help_guide.h"
#include "dialogs.h"

namespace {

// The guide's path relative to a program folder or prefix: the build-time MARLIN_GUIDE_SUBDIR
// literal joined to "/index.html".
const QString kSub = QStringLiteral(MARLIN_GUIDE_SUBDIR "/index.html");

// Opener records every URL it is handed and returns answer, so a test can make the desktop's open
// succeed or fail without starting a browser.
struct Opener {
    std::vector<QUrl> opened;
    bool answer = true;
    // The lambda captures this, so the Opener must outlive every UrlOpener it returns.
    UrlOpener fn() {
        return [this](const QUrl &url) {
            opened.push_back(url);
            return answer;
        };
    }
};

// Parent folders are created first, and the file is left empty, which is enough for these tests.
void Touch(const QString &file) {
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Guide, TheBuildsProgramFolderHoldsTheGuideWithEveryPictureAndPageItLinks) {
    ScriptedDialogs dialogs;
    // Messages raised while guard lives are recorded in dialogs, which lets the test check that
    // none appeared.
    ScopedDialogService guard(dialogs);
    const QString bin = QStringLiteral(MARLIN_PROGRAM_DIR);
    const QString guide = FindGuide(bin);
    // In the build tree the guide lies directly under the program folder.
    ASSERT_EQ(guide, QDir(bin).filePath(kSub));
    Opener open;
    EXPECT_TRUE(OpenGuide(bin, open.fn()));
    ASSERT_EQ(open.opened.size(), 1u);
    // The opener gets the found path as a file URL.
    EXPECT_EQ(open.opened[0], QUrl::fromLocalFile(guide));
    EXPECT_TRUE(dialogs.entries().empty());

    // Every local file the pages name is in the copy.
    const QDir dir = QFileInfo(guide).dir();
    QStringList pages = dir.entryList({"*.html"}, QDir::Files);
    ASSERT_FALSE(pages.isEmpty());
    for (const QString &page : pages) {
        QFile f(dir.filePath(page));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        // Captures the target of each src or href without its #fragment; e.g. href="page.html#top"
        // gives page.html, and a bare "#top" does not match because at least one character before
        // # is needed.
        const QRegularExpression ref(R"((?:src|href)="([^"#]+)(?:#[^"]*)?")");
        for (auto m = ref.globalMatch(html); m.hasNext();) {
            const QString target = m.next().captured(1);
            // A target with a colon is taken to carry a scheme and is not looked up on disk.
            if (target.contains(':')) continue;  // http:, mailto:
            // Targets are resolved against the folder of index.html, as the browser would resolve
            // relative links.
            EXPECT_TRUE(QFileInfo::exists(dir.filePath(target))) << page.toStdString() << ": " << target.toStdString();
        }
    }
}

TEST(Guide, AnInstalledGuideIsFoundFromTheProgramAtThePrefixOrInItsBin) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString guide = QDir(prefix.path()).filePath(kSub);
    Touch(guide);
    // Both the prefix itself and its bin folder, taken as the program folder, must lead to the
    // same guide under the prefix.
    for (const QString &programDir : {prefix.path(), prefix.path() + "/bin"}) {
        QDir().mkpath(programDir);
        EXPECT_EQ(FindGuide(programDir), guide) << programDir.toStdString();
    }
}

TEST(Guide, AGuideThatIsMissingOrDoesNotOpenIsPutToTheOperatorWithWhereItWasLookedFor) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    // The program sits in prefix/bin and no guide exists in either place.
    const QString programDir = prefix.path() + "/bin";
    QDir().mkpath(programDir);
    ScriptedDialogs dialogs;
    ScopedDialogService guard(dialogs);
    Opener open;

    // A missing guide returns false before the opener is ever called.
    EXPECT_FALSE(OpenGuide(programDir, open.fn()));
    EXPECT_TRUE(open.opened.empty());
    // The warning lists both places in search order, the program folder first and then its parent
    // prefix, each on its own line.
    const std::string missing = "Руководство оператора не найдено.\nИскали файл:\n" + programDir.toStdString() + "/" +
                                kSub.toStdString() + "\n" + prefix.path().toStdString() + "/" + kSub.toStdString() +
                                "\n";
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{missing});
    EXPECT_EQ(dialogs.entries()[0].kind, MsgKind::Warning);

    dialogs.clear();
    // Now the guide exists, but the opener reports failure.
    Touch(QDir(programDir).filePath(kSub));
    open.answer = false;
    EXPECT_FALSE(OpenGuide(programDir, open.fn()));
    // The opener was tried exactly once; the message then names the file to open by hand, with no
    // trailing newline.
    EXPECT_EQ(open.opened.size(), 1u);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"Не удалось открыть руководство оператора в браузере.\n"
                                                        "Откройте файл сами:\n" +
                                                        QDir(programDir).filePath(kSub).toStdString()});
}

}  // namespace
