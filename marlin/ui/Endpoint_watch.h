// Watches the OPC UA endpoint for the program: tells when it begins to
// listen (with its URLs) and when it cannot serve: opcgate says so (the
// settings refused, Node.js or the endpoint script not found, the endpoint's
// own word: its port taken, its certificate folder unusable), or its process
// has ended kEndsToGiveUp times in a row, none having listened for a minute.
// Each is told once per change; the unattended program ends on the second,
// the window shows a notice.
#pragma once

#include <QTimer>

#include <functional>
#include <string>

class EndpointWatch {
public:
    static constexpr int kPollMs = 250;
    static constexpr unsigned kEndsToGiveUp = 3;

    // onServing gets the endpoint's URLs, onCannotServe the reason (for the
    // operator). Both run on the GUI thread. Looks every kPollMs from the
    // event loop.
    EndpointWatch(std::function<void(const std::string &urls)> onServing,
                  std::function<void(const std::string &why)> onCannotServe);  // [ui]
    EndpointWatch(const EndpointWatch &) = delete;
    EndpointWatch &operator=(const EndpointWatch &) = delete;

    // One look now.
    void Check();  // [ui]

private:
    std::function<void(const std::string &)> onServing_;
    std::function<void(const std::string &)> onCannotServe_;
    QTimer timer_;
    bool listening_ = false;    // told as serving
    bool cannotServe_ = false;  // told as unable to serve
};
