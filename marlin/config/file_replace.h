// Replacing a file's content as a whole.
#pragma once

#include <string>

// [any] Writes bytes to path through a new file in the same folder, which is
// flushed to the disk and then renamed over path: path holds either its old
// content or the new one, never a part of it, whatever happens on the way
// (full disk, crash, power loss). A path that is a symbolic link has its
// target replaced and stays a link; an existing file keeps its permission
// bits, and one that the caller may not write is not replaced. Returns 0, or
// the errno of the step that failed; nothing is left behind then.
int ReplaceFile(const std::string &path, const std::string &bytes);

// [any] As ReplaceFile, keeping the content the file held before as
// <file>.bak beside it (beside the file a link names), written the same way
// and with the file's permission bits, once the new content is whole on the
// disk and before it takes the file's place. A file that is not there yet
// gets no backup. Returns 0, or the errno of the step that failed, with
// *backupFailed (when given) telling whether that was the backup's; the file
// is then as it was.
int ReplaceFileKeepingBackup(const std::string &path, const std::string &bytes, bool *backupFailed);

// [any] Where ReplaceFileKeepingBackup keeps the earlier content of path.
std::string BackupPath(const std::string &path);
