#include "file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<unsigned> g_serial{0};

// The folder part of path ("." when there is none) and the name part.
void SplitPath(const std::string &path, std::string &dir, std::string &name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// A link is followed to the file it names, so that the link stays.
std::string Target(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    return path;  // a dangling link: the new file takes the link's place
}

int WriteAll(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        off += static_cast<size_t>(n);
    }
    return 0;
}

// Makes a finished rename durable; a folder that cannot be synced only loses
// that guarantee, not the file.
void SyncFolder(const std::string &dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

int ReplaceFile(const std::string &path, const std::string &bytes) {
    if (path.empty()) return EINVAL;
    const std::string target = Target(path);
    std::string dir, name;
    SplitPath(target, dir, name);
    if (name.empty()) return EISDIR;

    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) return EISDIR;
        if (!S_ISREG(old.st_mode)) return EINVAL;  // a device or a pipe is no configuration file
        // A write-protected file stays protected: renaming over it would
        // need only the folder's permission.
        if (access(target.c_str(), W_OK) != 0) return errno;
    } else if (errno != ENOENT) {
        return errno;
    }

    // A short name of our own, so that a long file name cannot make the
    // temporary one too long; O_EXCL keeps two writers apart.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/.marlin-save-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int err = 0;
    if (exists) {
        // The new file takes the old one's owner where that is allowed (it
        // is for root) and its permission bits.
        if (old.st_uid != geteuid() || old.st_gid != getegid()) (void)!fchown(fd, old.st_uid, old.st_gid);
        if (fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    }
    if (!err) err = WriteAll(fd, bytes);
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        unlink(temp.c_str());
        return err;
    }
    SyncFolder(dir);
    return 0;
}
