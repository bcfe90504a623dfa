// The endpoint process's start, restart, reaping and stop.
#include "endpoint_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "com.h"
#include "service_impl.h"
#include "unilog.h"

namespace opctoolkit {

namespace {

std::string ExitText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

EndpointSupervisor::~EndpointSupervisor() {
    for (int fd : sockets_) close(fd);
}

int EndpointSupervisor::Start(EndpointHandler *handler) {
    handler_ = handler;
    thread_ = std::thread(&EndpointSupervisor::Main, this);
    int err;
    pid_t pid;
    {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [this] { return spawnDone_; });
        err = spawnError_;
        pid = pid_;
    }
    if (err != 0) {
        thread_.join();
        unilog_Write(kLog, ll_ERROR, "OPC UA endpoint: %s %s could not be started: %s", node_.c_str(), script_.c_str(),
                     std::strerror(err));
        return err;
    }
    unilog_Write(kLog, ll_INFO, "OPC UA endpoint process %d started", static_cast<int>(pid));
    return 0;
}

void EndpointSupervisor::Stop(std::chrono::milliseconds wait) {
    // The thread reaps the process, so its pid is ours to signal until
    // exited_ is set.
    std::unique_lock<std::mutex> lock(lock_);
    stopRequested_ = true;
    wake_.notify_all();
    if (!wake_.wait_for(lock, wait, [this] { return exited_; })) {
        unilog_Write(kLog, ll_WARNING, "OPC UA endpoint process %d did not end; killing it", static_cast<int>(pid_));
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
}

void EndpointSupervisor::Join() {
    if (thread_.joinable()) thread_.join();
}

void EndpointSupervisor::Main() {
    // The handler creates session clients through the class factory.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool first = true;
    int delaySeconds = 1;
    for (;;) {
        SpawnedEndpoint child;
        int err;
        {
            // Deciding to start a process and recording it is one step, so a
            // stopping service never misses a process started meanwhile.
            std::lock_guard<std::mutex> lock(lock_);
            if (!first && stopRequested_) break;
            err = SpawnEndpoint(node_, script_, &child);
            pid_ = err == 0 ? child.pid : -1;
            exited_ = err != 0;
            if (err == 0) sockets_.push_back(child.socket);
        }
        if (first) {
            // The handler has the first process before the service goes on.
            if (err == 0) handler_->Started(child, true);
            std::lock_guard<std::mutex> lock(lock_);
            spawnDone_ = true;
            spawnError_ = err;
        }
        wake_.notify_all();
        if (err != 0 && first) break;
        auto startedAt = std::chrono::steady_clock::now();
        int status = 0;
        if (err == 0) {
            if (!first) {
                handler_->Started(child, false);
                unilog_Write(kLog, ll_MESSAGE, "OPC UA endpoint process %d started anew", static_cast<int>(child.pid));
            }
            if (!handler_->Serve(child)) kill(child.pid, SIGKILL);
            while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else {
            unilog_Write(kLog, ll_ERROR, "OPC UA endpoint could not be started again: %s", std::strerror(err));
        }
        const bool expected =
            handler_->Ended(err == 0 ? ExitText(status) : std::string("could not be started: ") + std::strerror(err));
        {
            std::lock_guard<std::mutex> lock(lock_);
            exited_ = true;
        }
        wake_.notify_all();
        handler_->Released();
        first = false;
        if (expected) {
            if (err == 0)
                unilog_Write(kLog, ll_DEBUG, "OPC UA endpoint process %d ended (%s)", static_cast<int>(child.pid),
                             ExitText(status).c_str());
            break;
        }
        // A process that ran a while restarts after a second; one that keeps
        // failing waits longer each time, up to half a minute.
        if (std::chrono::steady_clock::now() - startedAt > std::chrono::seconds(60)) delaySeconds = 1;
        if (err == 0)
            unilog_Write(kLog, ll_ERROR,
                         "OPC UA endpoint process %d ended unexpectedly (%s); starting it again in %d s",
                         static_cast<int>(child.pid), ExitText(status).c_str(), delaySeconds);
        std::unique_lock<std::mutex> lock(lock_);
        if (wake_.wait_for(lock, std::chrono::seconds(delaySeconds), [this] { return stopRequested_.load(); })) break;
        delaySeconds = std::min(delaySeconds * 2, 30);
    }
    CoUninitialize();
}

}  // namespace opctoolkit
