// One Marlin per user: the first instance holds the lock file "Marlin" in the
// user's runtime folder and listens on the local socket "VIzu_REV" there; a
// second instance finds the lock taken and pokes the first through the socket
// (which then brings its window forward) instead of starting.
#pragma once

#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>

class SingleInstance {
public:
    // The user's runtime folder: $XDG_RUNTIME_DIR, else the private folder
    // marlin-<uid> in $TMPDIR (or /tmp), made 0700 when missing. A folder
    // there that is not a private one of this user (another user's, open to
    // others, a link) is refused: another user could hold the lock in it
    // and keep the program out. The result is then empty, and *problem (when
    // given) tells the operator why.
    static std::string RuntimeDir(std::string *problem = nullptr);  // [ui]

    SingleInstance() = default;
    ~SingleInstance();  // [ui] releases the lock and the socket
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this is the only instance: the lock is held from now on.
    // Also true, after a warning, without a usable runtime folder: the
    // program then runs without the guard rather than not at all.
    bool Acquire();  // [ui]
    // Asks the running instance to come forward; false when none answered.
    static bool PokeRunning(int timeoutMs = 1000);  // [ui]
    // Listens for pokes; onPoke runs on the GUI thread for each. Needs the
    // Qt event loop.
    bool Listen(std::function<void()> onPoke);  // [ui]

private:
    int lockFd_ = -1;
    bool unguarded_ = false;  // no usable runtime folder: no lock, no socket
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onPoke_;
};
