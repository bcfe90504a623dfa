// Operator messages raised by a driver, from whatever thread it runs on.
//
// With a GUI, the message is a message box shown by the GUI thread. A call
// on the GUI thread itself shows a modal box and returns when the operator
// has closed it. A call on any other thread (a port's polling thread) posts
// a non-modal box to the GUI thread and returns at once: a polling thread
// never waits for the operator. Without a GUI (no QApplication, or the
// offscreen or minimal platform of tests and unattended runs) the message
// goes to stderr and the call returns at once.
#pragma once

#include <string>

namespace drv {

// [any] Shows `text`. Blocks only on the GUI thread, until the operator has
// closed the box; from any other thread it returns at once.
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
