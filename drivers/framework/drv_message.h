// Operator messages raised by a driver, from whatever thread it runs on.
//
// With a GUI, the message is a modal message box shown by the GUI thread;
// a caller on another thread (a port's polling thread) is blocked until the
// operator closes the box, while the GUI thread keeps running its event
// loop. Without a GUI (no QApplication, or the offscreen or minimal
// platform of tests and unattended runs) the message goes to stderr and the
// call returns at once.
#pragma once

#include <string>

namespace drv {

// [any] Shows `text` and returns when the operator has closed it (or at
// once when there is no GUI). Never blocks the GUI thread on another thread.
void ShowOperatorMessage(const std::string &text);

// [any] One line for the log (standard error), never a box.
void LogOperatorLine(const std::string &text);

// How ShowOperatorMessage decides between box and log. kAuto looks at the
// running application; the others force one path (tests of the box path
// under the offscreen platform use kGui).
enum class MessageMode { kAuto, kGui, kLog };
// [any]
void SetMessageMode(MessageMode mode);

}  // namespace drv
