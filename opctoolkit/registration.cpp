// The registration record of a server: one file per class identifier in
// the machine's registration folder, naming the server for OPC UA
// discovery tools and for the operator.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "endpoint_settings.h"
#include "lotoolkit.h"
#include "unilog.h"

namespace {

constexpr const char *kLog = "LightOPC";

// An unset or empty MARLIN_OPC_REGISTRY falls back to /etc/opc/servers.d.
std::string RegistryFolder() {
    const char *dir = std::getenv("MARLIN_OPC_REGISTRY");
    if (dir && *dir) return dir;
    return "/etc/opc/servers.d";
}

// Unregistering builds the same path, so a record is found from its class identifier alone,
// whatever ProgID it was written with.
std::string RecordPath(const CLSID &clsid) { return RegistryFolder() + "/" + GuidToString(clsid) + ".conf"; }

// A record line holds one line of text: control characters become blanks.
std::string OneLine(const char *s) {
    // A null text gives an empty value, so the record line reads "key = ".
    std::string out = s ? s : "";
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Creates every prefix that ends before a slash, then the whole path, in turn; one already there
// is no error. E.g. /etc/opc/servers.d makes /etc, /etc/opc, then /etc/opc/servers.d.
int MakeFolders(const std::string &path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
        }
    }
    return 0;
}

}  // namespace

int loServerRegister(const CLSID *clsid, const char *progId, const char *className, const char *exePath, const void *) {
    if (!clsid) return E_INVALIDARG;
    opctoolkit::EndpointSettings settings = opctoolkit::LoadEndpointSettings();
    char host[256] = "localhost";
    // The last byte is forced to zero since a cut-off host name may come back unterminated.
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = '\0';

    std::string text = "# OPC server registration\n";
    text += "clsid = " + GuidToString(*clsid) + "\n";
    text += "progid = " + OneLine(progId) + "\n";
    text += "name = " + OneLine(className) + "\n";
    text += "program = " + OneLine(exePath) + "\n";
    // The port is the one in the endpoint settings as loaded by this call.
    text += "endpoint = opc.tcp://" + std::string(host) + ":" + std::to_string(settings.port) + "\n";

    std::string folder = RegistryFolder();
    std::string path = RecordPath(*clsid);
    // The record goes to a .tmp file, is synced, then renamed over the old one, so a reader sees
    // either the old record or the whole new one.
    std::string temp = path + ".tmp";
    int err = MakeFolders(folder);
    if (err == 0) {
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            err = errno;
        } else {
            ssize_t n = write(fd, text.data(), text.size());
            // A short write counts as EIO; the first error seen is the one kept.
            if (n != static_cast<ssize_t>(text.size())) err = n < 0 ? errno : EIO;
            if (fsync(fd) != 0 && err == 0) err = errno;
            if (close(fd) != 0 && err == 0) err = errno;
            if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = errno;
            // On any failure the temporary file is removed and an existing record is left as it
            // was.
            if (err != 0) unlink(temp.c_str());
        }
    }
    if (err != 0) {
        unilog_Write(kLog, ll_ERROR, "loServerRegister: cannot write %s: %s", path.c_str(), std::strerror(err));
        return HresultFromErrno(err);
    }
    unilog_Write(kLog, ll_INFO, "loServerRegister: %s written", path.c_str());
    return 0;
}

int loServerUnregister(const CLSID *clsid, const char *) {
    if (!clsid) return E_INVALIDARG;
    std::string path = RecordPath(*clsid);
    // A missing record fails here with ENOENT, returned as its HRESULT.
    if (unlink(path.c_str()) != 0) {
        int err = errno;
        unilog_Write(kLog, ll_ERROR, "loServerUnregister: cannot remove %s: %s", path.c_str(), std::strerror(err));
        return HresultFromErrno(err);
    }
    unilog_Write(kLog, ll_INFO, "loServerUnregister: %s removed", path.c_str());
    return 0;
}
