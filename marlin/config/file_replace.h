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
