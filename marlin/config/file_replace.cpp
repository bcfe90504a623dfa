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

// The whole content of a regular file into out; 0 or the errno.
int ReadAll(const std::string &path, std::string &out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    out.clear();
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return err;
}

// A new file in dir holding bytes, flushed to the disk, with the mode (and,
// where allowed, the owner) of like when given. 0 and its name in *temp, or
// the errno; nothing is left behind then.
int WriteTemp(const std::string &dir, const std::string &bytes, const struct stat *like, std::string *temp) {
    // A short name of our own, so that a long file name cannot make the
    // temporary one too long; O_EXCL keeps two writers apart.
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        *temp = dir + "/.marlin-save-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++) + ".tmp";
        fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    int err = 0;
    if (like) {
        // The new file takes the old one's owner where that is allowed (it
        // is for root) and its permission bits.
        if (like->st_uid != geteuid() || like->st_gid != getegid()) (void)!fchown(fd, like->st_uid, like->st_gid);
        if (fchmod(fd, like->st_mode & 07777) != 0) err = errno;
    }
    if (!err) err = WriteAll(fd, bytes);
    if (!err && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (err) unlink(temp->c_str());
    return err;
}

// The replace, with the earlier content kept as <target>.bak first when
// backup is given (*backup tells whether that step failed).
int Replace(const std::string &path, const std::string &bytes, bool *backup) {
    if (backup) *backup = false;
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

    std::string temp;
    int err = WriteTemp(dir, bytes, exists ? &old : nullptr, &temp);
    if (err) return err;
    // The new content is whole on the disk: only now is the earlier one
    // copied aside, the same way, so that a failed save leaves no backup
    // behind and a kept backup always has a complete file beside it.
    if (backup && exists) {
        std::string earlier, kept;
        err = ReadAll(target, earlier);
        if (!err) err = WriteTemp(dir, earlier, &old, &kept);
        if (!err && rename(kept.c_str(), (target + ".bak").c_str()) != 0) {
            err = errno;
            unlink(kept.c_str());
        }
        if (err) {
            *backup = true;
            unlink(temp.c_str());
            return err;
        }
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        return err;
    }
    SyncFolder(dir);
    return 0;
}

}  // namespace

int ReplaceFile(const std::string &path, const std::string &bytes) { return Replace(path, bytes, nullptr); }

std::string BackupPath(const std::string &path) { return Target(path) + ".bak"; }

int ReplaceFileKeepingBackup(const std::string &path, const std::string &bytes, bool *backupFailed) {
    bool failed = false;
    const int err = Replace(path, bytes, &failed);
    if (backupFailed) *backupFailed = failed;
    return err;
}
