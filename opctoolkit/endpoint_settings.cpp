// Reading the OPC UA endpoint's settings file.
#include "endpoint_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "exedir.h"
#include "unilog.h"

namespace opctoolkit {

namespace {

std::string Trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ParseBool(const std::string &v, bool *out)
{
    std::string l = Lower(v);
    if (l == "yes" || l == "true" || l == "1" || l == "on") {
        *out = true;
        return true;
    }
    if (l == "no" || l == "false" || l == "0" || l == "off") {
        *out = false;
        return true;
    }
    return false;
}

bool IsHex64(const std::string &s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

bool ParseEndpointSettings(const std::string &text, EndpointSettings *out, std::string *error)
{
    EndpointSettings s;
    bool securitySeen = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string &problem) {
        *out = EndpointSettings();
        *error = number > 0 ? "line " + std::to_string(number) + ": " + problem : problem;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("\"" + t + "\" is not of the form key = value");
        std::string key = Lower(Trim(t.substr(0, eq)));
        std::string value = Trim(t.substr(eq + 1));
        if (key == "port") {
            char *end = nullptr;
            errno = 0;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || port < 1 || port > 65535)
                return fail("port \"" + value + "\" is not a number from 1 to 65535");
            s.port = static_cast<int>(port);
        } else if (key == "bind") {
            if (value.find_first_of(" \t/") != std::string::npos)
                return fail("bind \"" + value + "\" is not an address");
            s.bind = value;
        } else if (key == "security") {
            if (!securitySeen) {
                s.securityNone = s.securityBasic256Sha256 = false;
                securitySeen = true;
            }
            std::istringstream list(value);
            std::string item;
            bool any = false;
            while (std::getline(list, item, ',')) {
                std::string p = Lower(Trim(item));
                if (p == "none")
                    s.securityNone = true;
                else if (p == "basic256sha256")
                    s.securityBasic256Sha256 = true;
                else
                    return fail("security \"" + Trim(item) + "\" is neither None nor Basic256Sha256");
                any = true;
            }
            if (!any)
                return fail("security names no policy");
        } else if (key == "anonymous") {
            if (!ParseBool(value, &s.anonymous))
                return fail("anonymous \"" + value + "\" is neither yes nor no");
        } else if (key == "user") {
            size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0)
                return fail("user \"" + value + "\" is not of the form name:sha256-of-password");
            EndpointUser u{Trim(value.substr(0, colon)), Lower(Trim(value.substr(colon + 1)))};
            if (u.name.empty() || !IsHex64(u.sha256))
                return fail("user \"" + value + "\" needs a name and 64 hex digits of SHA-256");
            s.users.push_back(u);
        } else if (key == "pki") {
            if (value.empty())
                return fail("pki names no folder");
            s.pkiDir = value;
        } else if (key == "node") {
            if (value.empty())
                return fail("node names no program");
            s.nodePath = value;
        } else {
            return fail("unknown key \"" + key + "\"");
        }
    }
    number = 0;
    if (!s.anonymous && s.users.empty()) {
        return fail("anonymous logins are off and no user is given, so nobody could log in");
    }
    *out = s;
    return true;
}

std::string EndpointSettingsPath()
{
    const char *path = std::getenv("MARLIN_OPCUA_SETTINGS");
    if (path && *path)
        return path;
    return ExeDir() + "/opcua-endpoint.conf";
}

EndpointSettings LoadEndpointSettings()
{
    std::string path = EndpointSettingsPath();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno != ENOENT)
            unilog_Write("LightOPC", ll_ERROR, "OPC UA endpoint settings %s cannot be read (%s); using the defaults",
                         path.c_str(), std::strerror(errno));
        return EndpointSettings();
    }
    std::stringstream text;
    text << file.rdbuf();
    EndpointSettings s;
    std::string error;
    if (!ParseEndpointSettings(text.str(), &s, &error))
        unilog_Write("LightOPC", ll_ERROR, "OPC UA endpoint settings %s: %s; using the defaults", path.c_str(),
                     error.c_str());
    return s;
}

} // namespace opctoolkit
