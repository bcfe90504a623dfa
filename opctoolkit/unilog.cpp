// unilog's logs: a registry of open logs by name, redirections between
// names, and the writing of one line to standard error and a log file.
#include "unilog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "exedir.h"

namespace unilog_detail {
std::string TimeStamp();
}

namespace {

const char *LevelWord(int level) {
    switch (level) {
    case ll_ERROR: return "ERROR";
    case ll_WARNING: return "WARNING";
    case ll_MESSAGE: return "MESSAGE";
    case ll_INFO: return "INFO";
    case ll_DEBUG: return "DEBUG";
    default: return "TRACE";
    }
}

// One open log. Its lock serialises the lines written to it.
struct Sink {
    std::string name;
    std::string format;
    int level = ll_MESSAGE;
    int stderrLevel = ll_TRACE;  // standard error gets min(level, stderrLevel) while the file is open
    long sizeLimit = -1;         // rotate at this size; 0 or less: never
    std::mutex lock;             // leaf
    FILE *file = nullptr;
    std::string filePath;
    long fileSize = 0;  // what the file holds, as written through this sink

    ~Sink() {
        if (file) std::fclose(file);
    }
};

// The registry lock guards the name table only; a sink is written after it
// is released (lock order: registry, then a sink's lock, never the reverse).
std::mutex gRegistryLock;
std::map<std::string, std::shared_ptr<Sink>> gByName;

// Creates path and the folders above it that are missing (0700); false
// when it is not a folder at the end.
bool MakeFolder(const std::string &path) {
    for (size_t pos = 1; pos <= path.size(); ++pos)
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0700);
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LogFolder() {
    const char *dir = std::getenv("MARLIN_LOG_DIR");
    if (dir && *dir) return dir;
    // An installed program's folder is often not the service user's to
    // write: its logs then go to the state folder.
    const std::string exeDir = ExeDir();
    if (access(exeDir.c_str(), W_OK) == 0) return exeDir;
    const std::string state = StateDir();
    if (!state.empty() && MakeFolder(state)) return state;
    return exeDir;
}

// Opens the sink's file for appending and takes its size; `how` qualifies
// the message when it cannot be opened. [sink's lock held, or the sink new]
void Append(Sink &sink, const char *how) {
    sink.fileSize = 0;
    sink.file = std::fopen(sink.filePath.c_str(), "a");
    if (!sink.file) {
        std::fprintf(stderr, "unilog: cannot open the log file %s%s (%s); logging to standard error only\n",
                     sink.filePath.c_str(), how, std::strerror(errno));
        return;
    }
    struct stat st;
    if (fstat(fileno(sink.file), &st) == 0) sink.fileSize = static_cast<long>(st.st_size);
}

void OpenFile(Sink &sink, const std::string &target) {
    if (target.empty()) return;
    std::string path = target[0] == '|' ? LogFolder() + "/" + target.substr(1) + ".log" : target;
    if (sink.file && sink.filePath == path) return;
    if (sink.file) {
        std::fclose(sink.file);
        sink.file = nullptr;
    }
    sink.filePath = path;
    Append(sink, "");
}

// FILE.2 -> FILE.3, FILE.1 -> FILE.2, FILE -> FILE.1, and a new FILE.
// [sink's lock held]
void Rotate(Sink &sink) {
    std::fclose(sink.file);
    sink.file = nullptr;
    const std::string &path = sink.filePath;
    for (int n = kUnilogKeptFiles - 1; n >= 1; --n)
        std::rename((path + "." + std::to_string(n)).c_str(), (path + "." + std::to_string(n + 1)).c_str());
    if (kUnilogKeptFiles > 0)
        std::rename(path.c_str(), (path + ".1").c_str());
    else
        std::remove(path.c_str());
    Append(sink, " anew");
}

std::string Prefix(const Sink &sink) {
    const std::string &format = sink.format.empty() ? std::string("%!T") : sink.format;
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format.compare(i, 3, "%!T") == 0) {
            out += unilog_detail::TimeStamp();
            i += 2;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

void WriteLine(Sink &sink, int level, const std::string &text) {
    std::lock_guard<std::mutex> lock(sink.lock);
    if (level > sink.level) return;
    std::string line = Prefix(sink);
    line += ' ';
    line += LevelWord(level);
    line += ' ';
    line += sink.name;
    line += ": ";
    line += text;
    line += '\n';
    if (sink.file && sink.sizeLimit > 0 && sink.fileSize > 0 &&
        sink.fileSize + static_cast<long>(line.size()) > sink.sizeLimit)
        Rotate(sink);
    // Without its file a log keeps on standard error what a reader needs,
    // never its debug and trace lines (a line per push would flood it).
    const int stderrLevel = sink.file ? sink.stderrLevel : std::max(sink.stderrLevel, static_cast<int>(ll_INFO));
    if (level <= stderrLevel) std::fwrite(line.data(), 1, line.size(), stderr);
    if (sink.file) {
        std::fwrite(line.data(), 1, line.size(), sink.file);
        std::fflush(sink.file);
        sink.fileSize += static_cast<long>(line.size());
    }
}

std::shared_ptr<Sink> Find(const std::string &name) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto it = gByName.find(name);
    return it == gByName.end() ? nullptr : it->second;
}

}  // namespace

struct unilog {
    std::shared_ptr<Sink> sink;
};

unilog *unilog_Create(const char *name, const char *target, const char *format, int size, int level) {
    if (!name) return nullptr;
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto &slot = gByName[name];
        if (!slot || slot->name != name) {
            slot = std::make_shared<Sink>();
            slot->name = name;
        }
        sink = slot;
    }
    {
        std::lock_guard<std::mutex> lock(sink->lock);
        sink->format = format ? format : "";
        sink->level = level;
        sink->sizeLimit = size;
        sink->stderrLevel = ll_TRACE;
        OpenFile(*sink, target ? target : "");
    }
    return new unilog{sink};
}

void unilog_SetStderrLevel(unilog *log, int level) {
    if (!log) return;
    std::lock_guard<std::mutex> lock(log->sink->lock);
    log->sink->stderrLevel = level;
}

int unilog_Redirect(const char *first, const char *second, int) {
    if (!first || !second) return -1;
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto it = gByName.find(first);
    if (it == gByName.end()) return -1;
    gByName[second] = it->second;
    return 0;
}

void unilog_Delete(unilog *log) {
    if (!log) return;
    {
        // The name of a log whose last handle goes leaves the registry,
        // unless a redirection still refers to the log under another name.
        std::lock_guard<std::mutex> lock(gRegistryLock);
        auto it = gByName.find(log->sink->name);
        if (it != gByName.end() && it->second == log->sink && log->sink.use_count() <= 2) {
            bool redirected = false;
            for (auto &entry : gByName)
                if (entry.first != log->sink->name && entry.second == log->sink) redirected = true;
            if (!redirected) gByName.erase(it);
        }
    }
    delete log;
}

#define UNILOG_LEVEL_FUNCTION(fname, level)                                                                            \
    void fname(unilog *log, int, const char *format, ...) {                                                            \
        if (!log) return;                                                                                              \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        std::string text = unilog_Format(format, args);                                                                \
        va_end(args);                                                                                                  \
        WriteLine(*log->sink, level, text);                                                                            \
    }

UNILOG_LEVEL_FUNCTION(unilog_ERROR, ll_ERROR)
UNILOG_LEVEL_FUNCTION(unilog_WARNING, ll_WARNING)
UNILOG_LEVEL_FUNCTION(unilog_MESSAGE, ll_MESSAGE)
UNILOG_LEVEL_FUNCTION(unilog_INFO, ll_INFO)
UNILOG_LEVEL_FUNCTION(unilog_DEBUG, ll_DEBUG)
UNILOG_LEVEL_FUNCTION(unilog_TRACE, ll_TRACE)

void unilog_Write(const char *name, int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = unilog_Format(format, args);
    va_end(args);
    std::shared_ptr<Sink> sink = Find(name ? name : "");
    if (!sink) {
        static Sink fallback;
        {
            std::lock_guard<std::mutex> lock(fallback.lock);
            if (fallback.name.empty()) fallback.name = name ? name : "log";
        }
        WriteLine(fallback, level, text);
        return;
    }
    WriteLine(*sink, level, text);
}
