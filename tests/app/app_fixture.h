// A core over a configuration made by hand: ports that are never opened,
// devices whose signals are described and valued by the test (no plug-in
// behind them, so the polling threads leave the records alone), groups and
// tags linked to them. Live cases get a private folder for the OPC adaptor's
// settings and logs and an endpoint port of their own.
#pragma once

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App_core.h"
#include "config_builders.h"
#include "dialogs.h"
#include "test_support.h"

namespace apptest {

struct Signal {
    VARTYPE vt;
    uint8_t access;  // DRV_ACCESS_READ_WRITE or DRV_ACCESS_READ_ONLY
};

class CoreFixture {
public:
    CoreFixture();
    ~CoreFixture();

    // A port (not opened) with a device per entry of devices.
    CCOM_Obj &AddPort(const std::vector<std::vector<Signal>> &devices = {});
    COPC_Tags_Group &AddGroup(const std::string &name);
    // A tag in group g linked to signal s of device d of port p (or unlinked).
    COPC_Tag_Obj &AddTag(COPC_Tags_Group &g, int p, int d, int s);
    COPC_Tag_Obj &AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name);

    // Sets a source record as a driver would.
    void SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp);
    sTagData_dll Record(int p, int d, int s);

    // The tag as opcgate holds it; false when it has no such tag.
    static bool Published(const std::string &fullName, TagRecord &out);

    // Points the OPC adaptor at a private folder and a free port; the
    // settings file gets the extra lines too.
    void UseEndpoint(const std::string &extraLines = "");
    // The endpoint's settings file with these lines instead (in the same folder).
    void UseEndpointSettings(const std::string &lines);
    // The endpoint's URL after UseEndpoint.
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

    ScriptedDialogs dialogs;
    std::unique_ptr<CAppCore> core;
    int closeRequests = 0;

private:
    ScopedDialogService guard_{dialogs};
    std::unique_ptr<opcgate_test::TempDir> dir_;
    int port_ = 0;
};

using testcfg::Var;
using testcfg::VarR4;
using testcfg::VarR8;

QCoreApplication &App();

}  // namespace apptest
