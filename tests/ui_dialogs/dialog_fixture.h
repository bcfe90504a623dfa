// A core for the dialogs over a configuration made by hand: ports that are
// never opened and devices whose signals the test describes and values (no
// plug-in behind them), groups and tags, and the configuration tree's nodes
// for all of them, as the window and the loader build them.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_builders.h"
#include "App_core.h"
#include "dialogs.h"

namespace uidlg {

struct Signal {
    std::string name;  // the driver's tag name; the device number and "_" are put in front
    VARTYPE vt;
};

struct Device {
    std::string name;  // the display name with its bracketed address
    std::vector<Signal> sigs;
};

class DialogCore {
public:
    DialogCore();
    ~DialogCore();

    // A port COMn (not opened) with its devices; nodes before "Переменные".
    CCOM_Obj &AddPort(int comNum, const std::vector<Device> &devices);
    // A group at the end of the variables side.
    COPC_Tags_Group &AddGroup(const std::string &name);
    // An unlinked tag appended to group g, its node the group node's last child.
    COPC_Tag_Obj &AddUnlinkedTag(int g, const std::string &name);
    // Sets a source record as a driver would.
    void SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp);

    ScriptedDialogs dialogs;
    std::unique_ptr<CAppCore> core;

private:
    ScopedDialogService guard_{dialogs};
    int devNumber_ = 0;
};

using testcfg::Var;
using testcfg::VarR4;
using testcfg::VarR8;
// 2024-03-05 14:07:09.042 as a FILETIME.
FILETIME SampleStamp();

// Runs the dialog's Run() while interact() drives it from its event loop. A
// dialog still open after 10 s fails the test and is rejected.
template <class Dlg> bool RunWhile(Dlg &dlg, const std::function<void()> &interact) {
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, &dlg, [&] { interact(); });
    start.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, &dlg, [&] {
        timedOut = true;
        dlg.reject();
    });
    guard.start(10000);
    const bool result = dlg.Run();
    if (timedOut) ADD_FAILURE() << "the dialog was still open after 10 s";
    return result;
}

}  // namespace uidlg
