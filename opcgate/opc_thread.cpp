// The service body of OPCThread.
#include "opc_thread.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "adaptor_state.h"
#include "class_factory.h"
#include "exedir.h"
#include "identity.h"
#include "lotoolkit.h"
#include "tag_table.h"
#include "unilog.h"

namespace LopcAdaptor {

namespace {

// How often the service loop looks for updated tags: a value goes out at
// most this long after UpdateTag (the updates in between go together), not
// a whole publishing period later. The look is one atomic exchange; the
// push that follows an update hands the changed records on, and the
// endpoint's link sends them within its flow-control window.
constexpr std::chrono::milliseconds kPushLook{5};

// The logs' files are renamed <name>.log.1 (older ones to .2 and .3) when
// they reach this size, and begin anew.
constexpr int kLogFileLimit = 5 << 20;

int WriteTags(const loCaller *, unsigned count, loWriteItem *items, VARIANT *values) {
    int rc = Table().ClientWrite(count, items, values, State().log.load());
    // The next period pushes the table even when the host updates nothing,
    // so the written tags show the program's quality and time again.
    Table().MarkChanged();
    return rc;
}

void NothingToDo(const loCaller *) {}

void DestroyService(unilog *log) {
    AdaptorState &st = State();
    loService *service = st.service.load();
    if (!service) return;
    int rc = loServiceDestroy(service);
    unilog_INFO(log, 0, "%!e loDelete(%p) = ", rc, static_cast<void *>(service));
    st.service.store(nullptr);
}

// Creates the service and registers the table; false on failure.
bool DriverInit(unilog *log) {
    AdaptorState &st = State();
    // The C runtime's character classification is left as the host set it:
    // names cross as UTF-16 and UTF-8 with explicit conversions, and
    // changing the process's locale from this thread would race with the
    // host's threads.
    if (st.service.load()) {
        unilog_ERROR(log, 0, "Driver already initialized!");
        return true;
    }
    loDriver driver{};
    driver.ldFlags = loDF_BRANCHED_NAMES;
    driver.ldBranchSep = '.';
    driver.ldWriteTags = WriteTags;
    driver.ldClientOpened = NothingToDo;
    driver.ldClientClosed = NothingToDo;
    loService *service = nullptr;
    char why[512];
    int rc = loServiceCreateEx(&service, &driver, kTableCapacity, why, sizeof why);
    unilog_TRACE(log, 0, "%!e loCreate()=", rc);
    if (rc != 0) {
        SetFailure(why[0] ? why : "the OPC UA service could not be created (" + std::to_string(rc) + ")");
        return false;
    }
    st.service.store(service);
    Identity id = CurrentIdentity();
    loVendorInfo vendor{id.major, id.minor, id.build, id.reserved, id.vendorText.c_str()};
    if (loServiceIdentity(service, &id.clsid, id.progId.c_str(), id.className.c_str(), &vendor) != 0) {
        SetFailure("the OPC UA service took no identity");
        return false;
    }
    Table().Register(service, log);
    return true;
}

}  // namespace

void OpenToolkitLog() {
    unilog *toolkitLog = unilog_Create("LOPC-exe", "|LOPC-exe", "%!T", kLogFileLimit, 3);
    unilog_Redirect("LOPC-exe", "LightOPC", 0);
    unilog_Delete(toolkitLog);
}

void DefaultStartCallback(void *) {
    AdaptorState &st = State();
    std::lock_guard<std::mutex> lock(st.startLock);
    st.startSignal = 1;
}

OPCThread::OPCThread(StartServerCallback callback, void *arg) : callback_(callback), arg_(arg) {}

OPCThread::~OPCThread() { Join(); }

bool OPCThread::IsServiceThread() const { return std::this_thread::get_id() == id(); }

void OPCThread::stop() {
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        stopRequested_ = true;
        Table().SetRunning(false);
    }
    wake_.notify_all();
}

bool OPCThread::BeginRunning() {
    std::lock_guard<std::mutex> lock(wakeLock_);
    if (stopRequested_) return false;
    Table().SetRunning(true);
    return true;
}

bool OPCThread::WaitPeriod() {
    std::unique_lock<std::mutex> lock(wakeLock_);
    return !wake_.wait_for(lock, kPushLook, [this] { return stopRequested_; });
}

void OPCThread::execute() {
    AdaptorState &st = State();
    TagTable &table = Table();
    myClassFactory &factory = Factory();

    // 1. Logs: the toolkit's goes where "LOPC-exe" goes; the adaptor's own.
    // The adaptor's log keeps every level in its file; standard error (the
    // journal under systemd) gets its warnings and errors only, not a line
    // per push.
    OpenToolkitLog();
    unilog *log = unilog_Create("Lopc-Sample-exe", "|Lopc-Sample-exe", "", kLogFileLimit, 6);
    unilog_SetStderrLevel(log, ll_WARNING);
    st.log.store(log);

    // 2. The host program's path.
    st.exePath = ExePath();
    if (!st.exePath.empty()) {
        // 3. The console lines; there is no console to leave on this platform.
        Identity id = CurrentIdentity();
        std::printf("%s\nClass %s :  ", st.exePath.c_str(), id.progId.c_str());
        unilog_INFO(log, 0, "Reg <%s> <%s> Ok", id.progId.c_str(), st.exePath.c_str());
        std::puts(" Succeeded");
        std::fflush(stdout);

        // 4.
        factory.MarkStarted();

        // 5.
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            unilog_ERROR(log, 0, "CoInitializeEx() failed. Exiting...");
            SetFailure("the service thread could not enter COM");
        } else {
            // 6.
            if (!DriverInit(log)) {
                unilog_ERROR(log, 0, "driver_init() failed. Exiting...");
                DestroyService(log);
                CoUninitialize();
            } else if (FAILED(CoRegisterClassObject(id.clsid, &factory,
                                                    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                                    REGCLS_MULTIPLEUSE, &st.cookie))) {
                // 7.
                unilog_ERROR(log, 0, "CoRegisterClassObject() failed. Exiting...");
                SetFailure("the server's class object could not be registered");
                DestroyService(log);
                CoUninitialize();
            } else {
                // 8.
                callback_(arg_);
                factory.ServerAdd();
                // The first pass pushes the table as it stands, so updates
                // made while the service was starting are not lost.
                table.MarkChanged();
                // 9. Until stopped (a stop before this point, the start
                // callback's own included, means no pass at all), a look
                // every kPushLook. The changed flag is taken before the
                // push, so an update that lands during the push is pushed
                // next time.
                for (bool running = BeginRunning(); running; running = WaitPeriod()) {
                    loService *service = st.service.load();
                    if (table.TakeChanged()) table.Push(service, log);
                }
                if (FAILED(CoRevokeClassObject(st.cookie))) unilog_WARNING(log, 0, "CoRevokeClassObject() failed...");
                factory.ServerRemove();
                DestroyService(log);
                CoUninitialize();
            }
        }
    }
    // 10.
    unilog_DEBUG(log, 0, "WinMain(%s) finished", st.exePath.c_str());
    st.log.store(nullptr);
    unilog_Delete(log);
}

}  // namespace LopcAdaptor
