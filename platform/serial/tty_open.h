// Opening a tty the way a COM port is opened: read/write, exclusive, non-blocking.
// Exclusive means both TIOCEXCL (other opens of the tty fail with EBUSY) and an
// advisory flock, which also holds against privileged processes that
// TIOCEXCL lets through.
#pragma once

#include <string>

namespace serial {

// What the operator is told about a port that would not open.
enum class OpenFailure {
    Busy,          // "Порт занят": held by another program, or locked
    NoPermission,  // the tty's permissions keep this user out (not in the dialout group)
    NotFound,      // "Порт не найден": nothing answers to the name
    Other,         // "Ошибка связи с портом": anything else
};

// [any] The failure an errno stands for.
OpenFailure ClassifyOpenError(int err);
// [any] The operator's message for a failure.
const char *OpenFailureText(OpenFailure f);

// [ui] Opens path exclusively. Returns the descriptor, or -1 with the errno in
// *err. A path that is not a terminal fails with ENOTTY.
int OpenExclusive(const std::string &path, int *err);

// [ui] Gives up exclusivity and the lock and closes the descriptor. Returns 0,
// or the errno of a failed close (the descriptor is gone either way).
int CloseExclusive(int fd);

}  // namespace serial
