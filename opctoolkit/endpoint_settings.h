// The OPC UA endpoint's settings file: a small "key = value" text file in
// the program's folder (opcua-endpoint.conf), or the file named by
// $MARLIN_OPCUA_SETTINGS. Lines starting with '#' and blank lines are
// ignored. Keys:
//
//   port      = 4840                     TCP port, 1..65535
//   bind      =                          address to listen on; empty: every interface
//   security  = None, Basic256Sha256     security policies offered (one or both)
//   anonymous = yes                      anonymous sessions allowed (yes/no)
//   user      = NAME:SHA256HEX           a user-name login (repeatable): the name and
//                                        the SHA-256 of its password in hex
//   pki       = PATH                     certificate folder; default <program folder>/opcua-pki
//   node      = PATH                     the Node.js program; default "node" from PATH
//
// A missing file means the defaults. A file with any bad line is refused
// whole: the defaults apply and the problem is reported.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_SETTINGS_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_SETTINGS_H

#include <string>
#include <vector>

namespace opctoolkit {

struct EndpointUser {
    std::string name;
    std::string sha256; // lower-case hex, 64 digits
};

struct EndpointSettings {
    int port = 4840;
    std::string bind;
    bool securityNone = true;
    bool securityBasic256Sha256 = true;
    bool anonymous = true;
    std::vector<EndpointUser> users;
    std::string pkiDir;   // empty: <program folder>/opcua-pki
    std::string nodePath; // empty: "node" from PATH
};

// Parses the text of a settings file. On a bad line returns false, leaves
// *out at the defaults and puts "line N: problem" into *error. [any]
bool ParseEndpointSettings(const std::string &text, EndpointSettings *out, std::string *error);

// The settings file's path: $MARLIN_OPCUA_SETTINGS, else
// <program folder>/opcua-endpoint.conf. [any]
std::string EndpointSettingsPath();

// Reads the settings file. A missing file gives the defaults silently; an
// unreadable or bad one gives the defaults and one error line on the
// toolkit's log naming the file and the problem. [any]
EndpointSettings LoadEndpointSettings();

} // namespace opctoolkit

#endif
