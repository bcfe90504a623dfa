// The instrument simulator serving a pseudo-terminal, with a COM number
// mapped to the pty's slave for the port under test.
#pragma once

#include <memory>
#include <string>

#include "serial_fixture.h"
#include "sim/bus.h"
#include "sim/line_server.h"
#include "sim/tty.h"

namespace serialtest {

class SimLine {
public:
    // com: the COM number to take over (0: the first free one).
    explicit SimLine(sim::LineOptions options = {}, int com = 0) {
        std::string error;
        if (!sim::openPty(pty_, error)) return;
        server_ = std::make_unique<sim::LineServer>(bus, pty_.master, std::move(options));
        if (!server_->start()) return;
        link_ = com > 0 ? std::make_unique<ComLink>(pty_.path, com) : std::make_unique<ComLink>(pty_.path);
    }
    ~SimLine() {
        link_.reset();
        if (server_) server_->stop();
        sim::closePty(pty_);
    }
    SimLine(const SimLine &) = delete;
    SimLine &operator=(const SimLine &) = delete;

    bool ok() const { return link_ && link_->num() > 0; }
    uint8_t com() const { return static_cast<uint8_t>(link_->num()); }
    sim::LineServer &server() { return *server_; }

    sim::Bus bus;

private:
    sim::Pty pty_;
    std::unique_ptr<sim::LineServer> server_;
    std::unique_ptr<ComLink> link_;
};

}  // namespace serialtest
