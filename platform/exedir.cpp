/*
 * Finds the running executable through /proc/self/exe and derives its directory, and picks a state
 * folder from environment variables, falling back to the password database for the home.
 */
#include "exedir.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string ExePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExeDir() {
    std::string p = ExePath();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    // An executable directly under the root keeps "/" rather than an empty directory.
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string StateDir() {
    const char *list = std::getenv("STATE_DIRECTORY");
    std::string state = list ? list : "";
    // Only the first colon-separated entry counts; with no colon the whole string stays.
    state = state.substr(0, state.find(':'));
    if (!state.empty() && state[0] == '/') return state;
    const char *xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/marlin";
    const char *home = std::getenv("HOME");
    std::string h = home && home[0] == '/' ? home : "";
    if (h.empty()) {
        if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') h = pw->pw_dir;
    }
    return h.empty() ? std::string() : h + "/.local/state/marlin";
}
