/*
 * Runs the configuration menu's tag CSV export and import. Each command first asks ChooseFile for
 * a path. It then moves the whole table between that file and ExportTagsCsv or ImportTagsCsv, and
 * reports the outcome through Dialogs().message. Export writes through QSaveFile and counts every
 * group's tags for its report. Import reads the file whole, passes the bytes to ImportTagsCsv with
 * a ConfigEditor built over the same core, and tells the caller whether any tag was added.
 */
#include "Tag_csv_commands.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include "App_core.h"
#include "Config_editor.h"
#include "Tag_csv.h"
#include "Zem_conver.h"
#include "dialogs.h"

namespace {

const char *const kCaption = "Marlin";
const char *const kFilter = "Таблицы CSV (*.csv);;Все файлы (*)";

// Converts through QString::fromStdString, so the std::string is read as UTF-8.
QString Q(const std::string &s) { return QString::fromStdString(s); }

// The file the operator chose; empty when cancelled.
QString ChooseFile(QWidget *parent, bool save) {
    // The dialog opens in the directory ExeDirCurrent reports, and its caption follows the
    // direction of the transfer.
    QFileDialog dlg(parent, QString::fromUtf8(save ? "Экспорт тэгов в CSV" : "Импорт тэгов из CSV"), Q(ExeDirCurrent()),
                    QString::fromUtf8(kFilter));
    // Qt's own dialog, which reads the program's language like the others.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name not yet on disk; opening accepts only an existing file.
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // A name typed without a suffix gets .csv appended.
    if (save) dlg.setDefaultSuffix("csv");
    // Cancelling, or accepting with nothing selected, yields an empty string, which both commands
    // treat as doing nothing.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return QFileInfo(dlg.selectedFiles().first()).absoluteFilePath();
}

}  // namespace

void ExportTagsCsvCommand(QWidget *parent, CAppCore &core) {
    const QString file = ChooseFile(parent, true);
    if (file.isEmpty()) return;
    // The whole table is built in memory first and written in a single call.
    const std::string table = ExportTagsCsv(core);
    // Written whole or not at all: a failed write leaves an older file as it was.
    QSaveFile out(file);
    // Each step runs only if the one before succeeded. A short write counts as failure and skips
    // commit, so the target file is never replaced.
    const bool written =
        out.open(QIODevice::WriteOnly) &&
        out.write(table.data(), static_cast<qint64>(table.size())) == static_cast<qint64>(table.size()) && out.commit();
    if (!written) {
        Dialogs().message(MsgKind::Error,
                          "Не удалось записать файл " + file.toStdString() + ":\n" + out.errorString().toStdString(),
                          kCaption);
        return;
    }
    // The reported count is the sum of every group's tag list, read from the core after the write
    // rather than from the table text.
    size_t tags = 0;
    for (const auto &g : core.Groups()) tags += g->vOPC_Tags.size();
    Dialogs().message(MsgKind::Information,
                      "Экспортировано тегов: " + std::to_string(tags) + "\nв файл " + file.toStdString(), kCaption);
}

bool ImportTagsCsvCommand(QWidget *parent, CAppCore &core) {
    // Outside configuration-only mode the command does nothing and reports no change.
    if (!core.CfgModeOnly()) return false;
    const QString file = ChooseFile(parent, false);
    if (file.isEmpty()) return false;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        Dialogs().message(MsgKind::Error,
                          "Не удалось прочитать файл " + file.toStdString() + ":\n" + in.errorString().toStdString(),
                          kCaption);
        return false;
    }
    // The file is read whole, and its bytes go to the importer without any text decoding here.
    const QByteArray bytes = in.readAll();
    ConfigEditor editor(core);
    const TagCsvImport result = ImportTagsCsv(core, editor, bytes.toStdString());
    // A refused import shows no message here and reports no change.
    if (result.status == TagCsvImport::Status::Refused) return false;
    const bool bad = result.status == TagCsvImport::Status::Invalid;
    Dialogs().message(bad ? MsgKind::Error : MsgKind::Information,
                      "Файл " + file.toStdString() + "\n\n" + TagCsvReport(result), kCaption);
    // The return value depends only on the added counts, so an Invalid result still returns true
    // when the importer counted added tags.
    return result.linkedAdded + result.unlinkedAdded > 0;
}
