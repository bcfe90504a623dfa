// StartServer and StopServer back to back, many times: a stop that lands
// while the service thread is entering its loop must end the loop, never
// leave it running (StopServer would then wait for it forever). The
// endpoint program is /bin/true, which ends at once: the service comes up
// all the same, and a round takes milliseconds instead of node's start-up.
// Run it under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include "opcgate.h"
#include "tag_table.h"
#include "test_support.h"

using namespace opcgate_test;

namespace {

std::atomic<int> gStarted{0};
void OnStarted(void *) { gStarted.fetch_add(1); }

// Ends the process when a round does not finish in time: a hung StopServer
// cannot be undone from the test.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(lock_);
              for (;;) {
                  int seen = round_;
                  if (wake_.wait_for(lock, std::chrono::seconds(20), [&] { return done_ || round_ != seen; })) {
                      if (done_) return;
                      continue;
                  }
                  std::fprintf(stderr, "round %d did not finish within 20 s: StopServer hangs\n", round_);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Tick() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            ++round_;
        }
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    int round_ = 0;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

TEST(StartStop, AStopRightAfterTheStartAlwaysEndsTheService) {
    TempDir dir;
    UseFolder(dir, "node = /bin/true\nport = " + std::to_string(FreePort()) + "\n");
    ASSERT_EQ(AddTag(N(u"S.A"), VT_I4), 0);
    ASSERT_EQ(AddTag(N(u"S.B"), VT_R8), 0);

    Watchdog watchdog;
    std::mt19937 random(12345);
    const int kRounds = std::getenv("STOP_TEST_ROUNDS") ? std::atoi(std::getenv("STOP_TEST_ROUNDS")) : 1000;
    for (int round = 0; round < kRounds; ++round) {
        const int before = gStarted.load();
        ASSERT_EQ(StartServer(100, OnStarted, nullptr), 0);
        // The stop comes as the thread leaves the start callback and enters
        // its loop, give or take a few microseconds.
        while (gStarted.load() == before) std::this_thread::yield();
        const auto spin = std::chrono::nanoseconds(random() % 20000);
        for (auto until = std::chrono::steady_clock::now() + spin; std::chrono::steady_clock::now() < until;) {
        }
        ASSERT_EQ(StopServer(), 0) << "round " << round;
        EXPECT_FALSE(LopcAdaptor::Table().Running()) << "round " << round;
        watchdog.Tick();
    }
    EXPECT_EQ(gStarted.load(), kRounds);
    // The table is free again: tags can be added once the service has stopped.
    EXPECT_EQ(AddTag(N(u"S.C"), VT_I4), 0);
}

namespace {

std::atomic<int> gInCallback{0};
void StopFromCallback(void *) {
    gInCallback.fetch_add(1);
    EXPECT_EQ(StopServer(), 0);  // on the service thread: ends the loop, does not wait
}

}  // namespace

TEST(StartStop, AStopFromTheStartCallbackEndsTheLoopAndALaterStopFreesTheThread) {
    TempDir dir;
    UseFolder(dir, "node = /bin/true\nport = " + std::to_string(FreePort()) + "\n");
    ASSERT_EQ(AddTag(N(u"S.Cb"), VT_I4), 0);
    Watchdog watchdog;
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(StartServer(100, StopFromCallback, nullptr), 0);
        while (gInCallback.load() <= round) std::this_thread::yield();
        ASSERT_EQ(StopServer(), 0);
        EXPECT_FALSE(LopcAdaptor::Table().Running());
        watchdog.Tick();
    }
}
