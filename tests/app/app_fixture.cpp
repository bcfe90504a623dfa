/*
 * Supplies the shared test application object and the CoreFixture helpers. These build a core
 * without plug-ins, fill its ports, groups and tags through the testcfg builders, and read back
 * source records and published tags.
 */
#include "config_builders.h"
#include "app_fixture.h"

#include <cstring>

#include "variant.h"

namespace apptest {

QCoreApplication &App() {
    // Qt requires argc and argv to outlive the application object, hence static storage. The
    // object is created once and never deleted, so every fixture shares it.
    static int argc = 1;
    static char name[] = "app_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

CoreFixture::CoreFixture() {
    // The application object must exist before the core is made.
    App();
    core = std::make_unique<CAppCore>(std::string(OPCGATE_TEST_BINARY_DIR) + "/no-plugs");
    core->closeRequested = [this] { ++closeRequests; };
}

// Destroys the core first. Left to member order, it would outlive the dialog guard and the
// temporary folder, which are declared after it.
CoreFixture::~CoreFixture() { core.reset(); }

void CoreFixture::UseEndpoint(const std::string &extraLines) {
    port_ = opcgate_test::FreePort();
    UseEndpointSettings("port = " + std::to_string(port_) + "\npki = " + std::string(OPCGATE_TEST_BINARY_DIR) +
                        "/pki\n" + extraLines);
}

void CoreFixture::UseEndpointSettings(const std::string &lines) {
    dir_ = std::make_unique<opcgate_test::TempDir>();
    opcgate_test::UseFolder(*dir_, lines);
}

CCOM_Obj &CoreFixture::AddPort(const std::vector<std::vector<Signal>> &devices) {
    auto port = std::make_unique<CCOM_Obj>();
    port->pMaster->WaitTime = 50;
    for (const auto &sigList : devices) {
        std::vector<testcfg::FabricatedSignal> described;
        // Each signal is named by port index, device index and signal index, all taken before the
        // port and the device are added. For example the third signal of the first device on the
        // second port is "1_0_S2".
        for (size_t i = 0; i < sigList.size(); ++i)
            described.push_back({sigList[i].vt, sigList[i].access,
                                 std::to_string(core->Ports().size()) + "_" + std::to_string(port->vCDivObj.size()) +
                                     "_S" + std::to_string(i)});
        port->vCDivObj.push_back(testcfg::FabricatedDevice(described));
    }
    core->Ports().push_back(std::move(port));
    return *core->Ports().back();
}

COPC_Tags_Group &CoreFixture::AddGroup(const std::string &name) { return testcfg::AddGroup(*core, name); }

COPC_Tag_Obj &CoreFixture::AddTag(COPC_Tags_Group &g, int p, int d, int s) {
    return testcfg::AddLinkedTag(*core, g, p, d, s);
}

COPC_Tag_Obj &CoreFixture::AddUnlinkedTag(COPC_Tags_Group &g, const std::string &name) {
    return testcfg::AddUnlinkedTag(g, name);
}

void CoreFixture::SetRecord(int p, int d, int s, const VARIANT &value, bool good, FILETIME stamp) {
    testcfg::SetRecord(*core, p, d, s, value, good, stamp);
}

sTagData_dll CoreFixture::Record(int p, int d, int s) {
    sTagData_dll r{};
    core->Ports()[static_cast<size_t>(p)]->CopySignal(d, s, r);
    return r;
}

bool CoreFixture::Published(const std::string &fullName, TagRecord &out) {
    const std::u16string n = Utf8ToUtf16(fullName);
    return GetTag(reinterpret_cast<const OLECHAR *>(n.c_str()), &out) == 0;
}

}  // namespace apptest
