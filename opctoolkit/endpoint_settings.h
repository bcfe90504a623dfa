// The OPC UA endpoint's settings file: a small "key = value" text file in
// the program's folder (opcua-endpoint.conf), or the file named by
// $MARLIN_OPCUA_SETTINGS. Lines starting with '#' and blank lines are
// ignored. Keys (opcua-endpoint.conf.example tells more):
//
//   port            = 4840                 TCP port, 1..65535
//   bind            =                      address (or host name) to listen on; empty:
//                                          every interface
//   hostname        = NAME[, NAME...]      host names or addresses the endpoint URLs carry
//                                          (repeatable); the first is the main one. Default:
//                                          the bind address when one is set, else the
//                                          machine's name
//   security        = None, Basic256Sha256 security policies offered (one or both)
//   anonymous       = yes                  anonymous sessions allowed (yes/no); they read
//   anonymous_write = no                   anonymous sessions may write too (yes/no)
//   user            = NAME:HASH            a user-name login (repeatable): the name and a
//                                          salted hash of its password,
//                                          $scrypt$ln=L,r=R,p=P$SALT$KEY (base64); the
//                                          endpoint's opcua-admin.js writes such a line
//   pki             = PATH                 certificate folder; default DefaultPkiDir()
//   node            = PATH                 the Node.js program; default "node" from PATH
//   max_sessions    = 100                  sessions at once, 1..10000
//   max_connections = 100                  TCP connections at once, 1..10000
//   max_session_timeout = 180              longest session timeout granted, seconds, 10..3600
//   max_subscriptions_per_session = 10     1..1000
//   max_monitored_items_per_subscription = 5000   1..100000
//   max_monitored_items_per_session = 10000       1..1000000 (also the most in one call)
//   max_nodes_per_read = 10000             nodes in one Read (and RegisterNodes), 1..100000
//   max_nodes_per_write = 1000             nodes in one Write, 1..100000
//   max_nodes_per_browse = 1000            nodes in one Browse, 1..100000
//   max_nodes_per_translate = 1000         paths in one TranslateBrowsePathsToNodeIds, 1..100000
//   max_references_per_node = 1000         references per node of a Browse (then a
//                                          continuation point), 1..100000
//   max_sessions_per_connection = 10       1..1000
//   anonymous_sessions = 80                percent of max_sessions anonymous sessions may
//                                          take, 1..100, so that users can always log in
//   max_message_size = 4096                KiB, a request or response at most, 64..65536
//   max_rejected_certificates = 100        refused client certificates kept, 1..100000
//   watchdog        = 15                   seconds the endpoint may leave a ping unanswered
//                                          before it is killed and started anew, 2..3600;
//                                          0: never
//
// A missing file means the defaults. A file that cannot be read, or has any
// bad line, is refused whole: nothing is served until it is fixed (fail
// closed), and the problem names the file, the line's number and its text.
#ifndef MARLIN_OPCTOOLKIT_ENDPOINT_SETTINGS_H
#define MARLIN_OPCTOOLKIT_ENDPOINT_SETTINGS_H

#include <string>
#include <vector>

namespace opctoolkit {

// A user-name login: the name and the salted hash of its password.
struct EndpointLogin {
    std::string name;
    std::string hash;  // $scrypt$ln=L,r=R,p=P$SALT$KEY
};

struct EndpointSettings {
    int port = 4840;
    std::string bind;
    std::vector<std::string> hostnames;
    bool securityNone = true;
    bool securityBasic256Sha256 = true;
    bool anonymous = true;
    bool anonymousWrite = false;
    std::vector<EndpointLogin> logins;
    std::string pkiDir;    // empty: DefaultPkiDir()
    std::string nodePath;  // empty: "node" from PATH
    int maxSessions = 100;
    int maxConnections = 100;
    int maxSessionTimeoutSeconds = 180;
    int maxSubscriptionsPerSession = 10;
    int maxMonitoredItemsPerSubscription = 5000;
    int maxMonitoredItemsPerSession = 10000;
    int maxNodesPerRead = 10000;
    int maxNodesPerWrite = 1000;
    int maxNodesPerBrowse = 1000;
    int maxNodesPerTranslate = 1000;
    int maxReferencesPerNode = 1000;
    int maxSessionsPerConnection = 10;
    int anonymousSessionsPercent = 80;
    int maxMessageKiB = 4096;
    int maxRejected = 100;
    int watchdogSeconds = 15;  // 0: the endpoint is never thought hung

    // Set when the file holding user hashes can be read by other users of
    // the machine (a warning, not a refusal).
    std::string warning;

    // Set when the settings file was refused: the file, the line and what is
    // wrong with it. The endpoint then serves nothing.
    std::string problem;
};

// Parses the text of a settings file. On a bad line returns false, leaves
// *out at the defaults and puts `line N "<the line>": problem` into *error
// (a user line's password hash is left out). [any]
bool ParseEndpointSettings(const std::string &text, EndpointSettings *out, std::string *error);

// The settings file's path: $MARLIN_OPCUA_SETTINGS, else
// <program folder>/opcua-endpoint.conf. [any]
std::string EndpointSettingsPath();

// The certificate folder when the settings name none, a writable state
// folder: $STATE_DIRECTORY/opcua-pki (a systemd unit's StateDirectory=),
// else $XDG_STATE_HOME/marlin/opcua-pki, else
// ~/.local/state/marlin/opcua-pki. [any]
std::string DefaultPkiDir();

// Reads the settings file. A missing file gives the defaults; an
// unreadable or bad one gives the defaults with `problem` set. Quiet. [any]
EndpointSettings ReadEndpointSettings();

// ReadEndpointSettings, and a refused file is reported by one error line on
// the toolkit's log naming the file, the line and the problem. [any]
EndpointSettings LoadEndpointSettings();

// The settings as the endpoint takes them (the SETTINGS message): every
// key, the certificate folder resolved, the problem of a refused file, and
// the build's date. [any]
std::string EndpointSettingsJson(const EndpointSettings &settings);

}  // namespace opctoolkit

#endif
