// Ports polling their devices through the real driver plug-ins, on lines
// the instrument simulator or a scripted peer serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Ccom_obj.h"
#include "Cdllsparam.h"
#include "dialogs.h"
#include "serial_fixture.h"

namespace serialtest {

// Checks the predicate every 5 ms and returns true as soon as it holds, false once the deadline,
// ten seconds by default, has passed; the predicate is checked at least once even with a zero
// timeout.
template <class Pred> bool WaitFor(Pred p, std::chrono::milliseconds t = std::chrono::milliseconds(10000)) {
    const auto end = Clock::now() + t;
    while (!p()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LivePortTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function returning a
    // value; a port whose open failed is still returned.
    std::unique_ptr<CCOM_Obj> Port(uint8_t com, PortProtocol protocol, uint16_t waitTime) {
        auto port = std::make_unique<CCOM_Obj>();
        port->pMaster->COM_Num = com;
        port->pMaster->Protocol = protocol;
        port->pMaster->WaitTime = waitTime;
        EXPECT_TRUE(port->pMaster->Open());
        return port;
    }
    // The device gets the master's send and receipt entry points and its module address through
    // the link, then joins the port's list, so devices are numbered in the order they are added.
    void Add(CCOM_Obj &port, const char *plugin, int address) {
        ASSERT_TRUE(registry.SelectByFile(plugin)) << plugin << " in " << MARLIN_TEST_PLUGS_DIR;
        auto dev = std::make_unique<CDivObj>();
        ASSERT_TRUE(registry.BindDevice(*dev));
        sCOM_Link_dll link{};
        link.ModAddr = address;
        link.COMNum = port.pMaster->COM_Num;
        link.pSend = port.pMaster->pSend;
        link.pReceipt = port.pMaster->pReceipt;
        ASSERT_TRUE(dev->Attach(link));
        port.vCDivObj.push_back(std::move(dev));
    }
    // The read thread is held before Close, then the port is destroyed.
    static void Stop(std::unique_ptr<CCOM_Obj> &port) {
        port->pMaster->SuspendReadThread();
        port->pMaster->Close();
        port.reset();
    }
    // A zeroed record comes back when CopySignal fails, and the failure is recorded.
    static sTagData_dll Rec(const CCOM_Obj &port, int dev, int sig) {
        sTagData_dll r{};
        EXPECT_TRUE(port.CopySignal(dev, sig, r));
        return r;
    }

    ScriptedDialogs dialogs;
    ScopedDialogService guard{dialogs};
    CDLLsParam registry{MARLIN_TEST_PLUGS_DIR};
};

}  // namespace serialtest
