"use strict";
// The OPC UA endpoint of the Marlin OPC server. The toolkit layer starts
// this script as a child process and talks to it over a stream socket on
// descriptor 3 (the frame layout is described in endpoint_protocol.h):
// the spawner sends the settings file as read at the start (SETTINGS), the
// service the server's identity (CONFIG), the tags and every changed value;
// this side serves them with node-opcua and reports sessions and client
// writes back. The process ends when the socket closes, so it never
// outlives the program.
//
// It fails closed: refused settings or an unusable certificate folder end it
// at once with a FATAL message, before node-opcua is even loaded.

const net = require("net");
const dns = require("dns");
const fs = require("fs");
const os = require("os");
const path = require("path");
const passwords = require("./passwords.js");
const { clean, quoted, Summary } = require("./log_safe.js");
const { LoginGuard } = require("./login_guard.js");
const limits = require("./limits.js");
const requestGuard = require("./request_guard.js");
const channelRefusal = require("./channel_refusal.js");
const { watchTrustList } = require("./trust_reload.js");

// The link's numbers, written once for both sides (the toolkit's build makes
// its link_protocol.h from the same file): message types, the toolkit's log
// levels, VARIANT type codes and the DataType of each VARIANT type.
const linkProtocol = require("./link_protocol.json");
const { CONFIG, DEFINE, VALUES, SESSION_REJECT, WRITE_RESULT, PING, SHUTDOWN, SETTINGS } =
    linkProtocol.messagesToEndpoint;
const { READY, LOG, SESSION_OPEN, SESSION_CLOSE, WRITE, PONG, FATAL } = linkProtocol.messagesFromEndpoint;
const { ERROR: L_ERROR, WARNING: L_WARNING, MESSAGE: L_MESSAGE, INFO: L_INFO, DEBUG: L_DEBUG } =
    linkProtocol.logLevels;
const { VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
    VT_UI8, VT_INT, VT_UINT } = linkProtocol.variantTypes;

const FILETIME_UNIX_EPOCH = 116444736000000000n; // 100 ns ticks from 1601 to 1970
const OLE_DATE_UNIX_EPOCH_DAYS = 25569;          // days from 1899-12-30 to 1970-01-01

const link = new net.Socket({ fd: 3, readable: true, writable: true });

function send(type, payload, done) {
    const body = payload || Buffer.alloc(0);
    const header = Buffer.alloc(5);
    header.writeUInt32LE(body.length + 1, 0);
    header.writeUInt8(type, 4);
    link.write(Buffer.concat([header, body]), done);
}

function u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v >>> 0, 0);
    return b;
}

function log(level, text) {
    send(LOG, Buffer.concat([Buffer.from([level]), Buffer.from(String(text), "utf8")]));
}

// The endpoint cannot serve: says why and ends at once (exit status 2).
let ending = false;
function fatal(text) {
    if (ending) return;
    ending = true;
    send(FATAL, Buffer.from(String(text), "utf8"), () => process.exit(2));
    setTimeout(() => process.exit(2), 200).unref();
}

// ---- node-opcua, loaded once the settings and the PKI folder are usable ----

let opcua = null;
let pkiCrypto = null;            // node-opcua-crypto: reading certificates
let DataType, Variant, VariantArrayType, StatusCodes, AttributeIds, NodeId, NodeIdType, QualifiedName;

// node-opcua's own warnings and errors go to the toolkit's log, not to
// standard error. Its check for RSA PKCS#1 v1.5 decryption, which this Node.js
// refuses (CVE-2023-46809), warns at every start; only the policies
// Basic128Rsa15 and Basic256 need it, and they are not offered.
const isPkcs1Warning = (text) => /NODE-OPCUA-W27|security-revert=CVE-2023-46809/.test(text);
function routeOpcuaLogs() {
    const debug = require("node-opcua-debug");
    const forward = (level) => (context, ...args) => {
        const text = args.map((a) => (typeof a === "string" ? a : require("util").inspect(a))).join(" ");
        if (!isPkcs1Warning(text)) log(level, "node-opcua: " + clean(text, 2000));
    };
    debug.setWarningLogger(forward(L_WARNING));
    debug.setErrorLogger(forward(L_ERROR));
}

function loadOpcua() {
    routeOpcuaLogs();
    opcua = require("node-opcua");
    pkiCrypto = require("node-opcua-crypto");
    ({ DataType, Variant, VariantArrayType, StatusCodes, AttributeIds, NodeId, NodeIdType, QualifiedName } = opcua);
}

// ---- values --------------------------------------------------------------

// VARIANT type -> the OPC UA DataType's number (node-opcua's DataType enum).
const DATA_TYPE_BY_VT = Object.fromEntries(
    linkProtocol.dataTypes.map((d) => [linkProtocol.variantTypes[d.vt], d.id]));

// Reads a value (u16 type, u16 0, then 8 bytes or a u32-length UTF-8 text)
// at offset; returns { variant, next }.
function readValue(buf, offset) {
    const vt = buf.readUInt16LE(offset);
    offset += 4;
    if (vt === VT_BSTR) {
        const len = buf.readUInt32LE(offset);
        const text = buf.toString("utf8", offset + 4, offset + 4 + len);
        return { variant: new Variant({ dataType: DataType.String, value: text }), next: offset + 4 + len };
    }
    const at = offset;
    const next = offset + 8;
    let value;
    switch (vt) {
        case VT_BOOL: value = buf.readInt16LE(at) !== 0; break;
        case VT_I1: value = buf.readInt8(at); break;
        case VT_UI1: value = buf.readUInt8(at); break;
        case VT_I2: value = buf.readInt16LE(at); break;
        case VT_UI2: value = buf.readUInt16LE(at); break;
        case VT_I4: case VT_INT: value = buf.readInt32LE(at); break;
        case VT_UI4: case VT_UINT: value = buf.readUInt32LE(at); break;
        case VT_R4: value = buf.readFloatLE(at); break;
        case VT_R8: value = buf.readDoubleLE(at); break;
        case VT_I8: case VT_UI8: value = [buf.readUInt32LE(at + 4), buf.readUInt32LE(at)]; break;
        case VT_DATE: value = new Date(Math.round((buf.readDoubleLE(at) - OLE_DATE_UNIX_EPOCH_DAYS) * 86400000)); break;
        default: return { variant: new Variant({ dataType: DataType.Null }), next };
    }
    return { variant: new Variant({ dataType: DATA_TYPE_BY_VT[vt], arrayType: VariantArrayType.Scalar, value }), next };
}

const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
const isU32Pair = (v) => Array.isArray(v) && v.length === 2 && isInt(v[0], 0, 0xFFFFFFFF) && isInt(v[1], 0, 0xFFFFFFFF);

// True when a client's scalar value has the shape of the tag's type.
function valueFits(vt, value) {
    switch (vt) {
        case VT_BOOL: return typeof value === "boolean";
        case VT_I1: return isInt(value, -128, 127);
        case VT_UI1: return isInt(value, 0, 255);
        case VT_I2: return isInt(value, -32768, 32767);
        case VT_UI2: return isInt(value, 0, 65535);
        case VT_I4: case VT_INT: return isInt(value, -2147483648, 2147483647);
        case VT_UI4: case VT_UINT: return isInt(value, 0, 4294967295);
        case VT_R4: case VT_R8: return typeof value === "number"; // finite: see writeTagAttribute
        case VT_I8: case VT_UI8: return isU32Pair(value);
        case VT_DATE: return value instanceof Date && !Number.isNaN(value.getTime());
        case VT_BSTR: return typeof value === "string" || value === null;
        default: return false;
    }
}

// A client's value as the toolkit reads it, in the tag's VARIANT type
// (valueFits has been checked).
function encodeValue(vt, value) {
    if (vt === VT_BSTR) {
        const text = Buffer.from(value ?? "", "utf8");
        const head = Buffer.alloc(8);
        head.writeUInt16LE(vt, 0);
        head.writeUInt32LE(text.length, 4);
        return Buffer.concat([head, text]);
    }
    const b = Buffer.alloc(12);
    b.writeUInt16LE(vt, 0);
    const at = 4;
    switch (vt) {
        case VT_BOOL: b.writeInt16LE(value ? -1 : 0, at); break;
        case VT_I1: b.writeInt8(value, at); break;
        case VT_UI1: b.writeUInt8(value, at); break;
        case VT_I2: b.writeInt16LE(value, at); break;
        case VT_UI2: b.writeUInt16LE(value, at); break;
        case VT_I4: case VT_INT: b.writeInt32LE(value, at); break;
        case VT_UI4: case VT_UINT: b.writeUInt32LE(value, at); break;
        case VT_R4: b.writeFloatLE(value, at); break;
        case VT_R8: b.writeDoubleLE(value, at); break;
        case VT_I8: case VT_UI8: b.writeUInt32LE(value[1] >>> 0, at); b.writeUInt32LE(value[0] >>> 0, at + 4); break;
        case VT_DATE: b.writeDoubleLE(value.getTime() / 86400000 + OLE_DATE_UNIX_EPOCH_DAYS, at); break;
        default: throw new Error("type " + vt + " cannot be written");
    }
    return b;
}

// A written value as the log shows it.
function showValue(vt, value) {
    if (vt === VT_I8 || vt === VT_UI8) {
        let n = (BigInt(value[0]) << 32n) | BigInt(value[1]);
        if (vt === VT_I8 && n >= 1n << 63n) n -= 1n << 64n;
        return n.toString();
    }
    if (value instanceof Date) return value.toISOString();
    if (vt === VT_BSTR) return JSON.stringify(value ?? "");
    return String(value);
}

function fileTimeToDate(low, high) {
    const ticks = (BigInt(high) << 32n) | BigInt(low);
    if (ticks === 0n) return null;
    return new Date(Number((ticks - FILETIME_UNIX_EPOCH) / 10000n));
}

// ---- settings, PKI folder, identity ---------------------------------------

let settings = null;             // the SETTINGS message
let config = null;               // the CONFIG message

// Null when the folder can hold the server's certificate and key and take
// the certificates of clients it rejects; else what is wrong with it.
function pkiProblem(dir) {
    try {
        if (!path.isAbsolute(dir)) return "the folder \"" + dir + "\" is not an absolute path";
        fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
        for (const sub of ["own", "rejected", "trusted"]) fs.mkdirSync(path.join(dir, sub), { recursive: true, mode: 0o700 });
        // New files must be possible where node-opcua puts them: the store's
        // lock beside the folders, rejected certificates, a first key.
        for (const sub of ["", "rejected", "own"]) {
            const probe = path.join(dir, sub, ".marlin-probe-" + process.pid);
            fs.writeFileSync(probe, "");
            fs.unlinkSync(probe);
        }
        const key = path.join(dir, "own", "private", "private_key.pem");
        if (fs.existsSync(key)) fs.closeSync(fs.openSync(key, "r"));
        return null;
    } catch (err) {
        return err.message;
    }
}

function takeSettings(body) {
    settings = JSON.parse(body.toString("utf8"));
    if (settings.problem) {
        fatal("the settings file " + settings.problem + "; nothing is served until it is fixed");
        return;
    }
    const problem = pkiProblem(settings.pki);
    if (problem) {
        fatal("the PKI folder " + settings.pki + " cannot be used (" + problem + "); nothing is served. " +
            "Give a writable folder as pki = ... in " + settings.settingsFile);
    }
}

// The class identifier (8-4-4-4-12 hex digits) of the identity.
function classIdOf(cfg) {
    const m = /([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})\}?$/
        .exec(String(cfg.classId || ""));
    return m ? m[1].toUpperCase() : null;
}

const isIp = (h) => net.isIP(h) !== 0;
// An address as a certificate's subjectAltName holds it: its bytes in hex.
function ipHex(a) {
    if (net.isIPv4(a)) return a.split(".").map((n) => Number(n).toString(16).padStart(2, "0")).join("");
    const [head, tail] = a.toLowerCase().split("::");
    const h = head ? head.split(":") : [], t = tail ? tail.split(":") : [];
    const groups = tail === undefined ? h : [...h, ...Array(8 - h.length - t.length).fill("0"), ...t];
    return groups.map((g) => g.padStart(4, "0")).join("");
}
const isWildcard = (h) => h === "" || h === "0.0.0.0" || h === "::";
const unique = (list) => list.filter((x, i) => x && list.indexOf(x) === i);

// The address the server listens on: "" for every interface, else the bind
// setting when it is an address, else the address its host name resolves to
// ("localhost" and the like). An IPv4 address is taken first: the name's
// IPv6 address alone would leave clients that connect to 127.0.0.1 with
// nothing. Certificates carry addresses, never names, as IP entries.
let bindAddress = "";
async function resolveBind(bind) {
    if (isWildcard(bind) || isIp(bind)) return bind;
    let found;
    try {
        found = await dns.promises.lookup(bind, { all: true });
    } catch (err) {
        throw new Error("bind = " + bind + " does not resolve to an address (" + (err.code || err.message) + ")");
    }
    const v4 = found.find((a) => a.family === 4);
    return (v4 || found[0]).address;
}

// The names the endpoint URLs carry: the configured host names, else the
// bind address when it is a particular one, else the machine's name.
function advertisedHosts() {
    if (settings.hostnames.length) return settings.hostnames;
    if (!isWildcard(settings.bind)) return [settings.bind];
    return [opcua.getFullyQualifiedDomainName() || os.hostname()];
}

// The server's certificate: made for this server (its ApplicationUri, the
// organisation Marlin, localhost, the host's names and the addresses it
// serves) and made anew when it no longer fits. Returns why it was made, or
// null when the existing one is kept.
async function ensureCertificate(cm, files, applicationUri, applicationName) {
    const hostname = os.hostname();
    const hosts = advertisedHosts();
    const dns = unique(["localhost", hostname, opcua.getFullyQualifiedDomainName(), ...hosts.filter((h) => !isIp(h))]);
    const served = isWildcard(bindAddress) ? opcua.getIpAddresses() : [bindAddress];
    const ip = unique(["127.0.0.1", ...served, ...hosts.filter(isIp)]);
    const required = { dns: unique(["localhost", hostname, ...hosts.filter((h) => !isIp(h))]),
        ip: unique(["127.0.0.1", ...(isWildcard(bindAddress) ? [] : [bindAddress]), ...hosts.filter(isIp)]) };

    let why = null;
    if (!fs.existsSync(files.certificate)) {
        why = "there was none";
    } else {
        try {
            const info = pkiCrypto.exploreCertificate(pkiCrypto.readCertificate(files.certificate)).tbsCertificate;
            const san = (info.extensions && info.extensions.subjectAltName) || {};
            const uris = san.uniformResourceIdentifier || [];
            const names = san.dNSName || [];
            const addresses = san.iPAddress || [];
            const missing = [...required.dns.filter((d) => !names.includes(d)),
                ...required.ip.filter((a) => !addresses.includes(ipHex(a)))];
            if (!uris.includes(applicationUri)) {
                why = "its ApplicationUri " + (uris[0] || "(none)") + " is not " + applicationUri;
            } else if (!info.subject || info.subject.organizationName !== "Marlin") {
                why = "it was made for " + ((info.subject && info.subject.organizationName) || "another organisation");
            } else if (missing.length) {
                why = "it does not name " + missing.join(", ");
            } else if (info.validity.notAfter.getTime() < Date.now() + 30 * 86400000) {
                why = "it expires on " + info.validity.notAfter.toISOString();
            }
        } catch (err) {
            why = "it cannot be read (" + err.message + ")";
        }
    }
    if (!why) return null;
    const commonName = (String(applicationName || "Marlin") + "@" + hostname).slice(0, 64).replace(/[/=]/g, "_");
    await cm.createSelfSignedCertificate({
        applicationUri,
        dns,
        ip,
        subject: "/CN=" + commonName + "/O=Marlin",
        startDate: new Date(Date.now() - 86400000),
        validity: 5 * 365,
        outputFile: files.certificate
    });
    return why;
}

// ---- the server ----------------------------------------------------------

let server = null;
let namespace = null;            // ns=1: the tags
let folderSpace = null;          // ns=2: the browse folders
let serving = false;             // the address space exists: queued messages are applied
const tags = new Map();          // tag id -> node
const folders = new Map();       // branch path -> folder node
const sessionsById = new Map();  // session id -> server session
let nextSessionId = 1;
let nextWrite = 1;
const writes = new Map();        // request id -> callback

function userOf(token) {
    return token instanceof opcua.UserNameIdentityToken ? String(token.userName || "") : "";
}

// Refusals that a client can repeat at will (logins, limits) are logged
// once a minute per source and kind, with a count.
let refusals = null;
let loginGuard = null;

// The address a session's client connects from.
function addressOf(session) {
    const channel = session && session.channel;
    return (channel && channel.remoteAddress) || "?";
}

// True when user names may log in on this session's channel: on a signed
// channel, or on any when the settings offer no secure policy.
function secureEnoughForUsers(session) {
    if (!settings.securityBasic256Sha256) return true;
    const channel = session && session.channel;
    return !!channel && channel.securityMode !== opcua.MessageSecurityMode.None;
}

// node-opcua calls it with the session as `this`.
function isValidUserAsync(userName, password, callback) {
    const session = this;
    const address = addressOf(session);
    const refused = (why) => {
        refusals.report("login " + address, L_WARNING, "login as " + quoted(userName) + " refused: " + why +
            " (client at " + clean(address) + ")", "failed logins from " + clean(address));
        callback(null, false);
    };
    if (!secureEnoughForUsers(session)) {
        refused("user names log in only on a signed channel (Basic256Sha256)");
        return;
    }
    loginGuard.attempt(address, (done) => {
        const user = settings.users.find((u) => u.name === userName);
        passwords.verify(password, user ? user.hash : null, (ok) => {
            if (!ok) refused(user ? "wrong password" : "no such user");
            done(ok);
        });
    }, (ok, tooMany) => {
        if (tooMany) refused("too many logins from this address wait already");
        else if (ok) callback(null, true);
    });
}

async function startServer() {
    const policies = [];
    const modes = [];
    if (settings.securityNone) {
        policies.push(opcua.SecurityPolicy.None);
        modes.push(opcua.MessageSecurityMode.None);
    }
    if (settings.securityBasic256Sha256) {
        policies.push(opcua.SecurityPolicy.Basic256Sha256);
        modes.push(opcua.MessageSecurityMode.Sign, opcua.MessageSecurityMode.SignAndEncrypt);
    }
    const classId = classIdOf(config);
    if (!classId) throw new Error("the identity carries no class identifier");
    // Stable across versions: the class identifier alone, never the ProgID
    // (which carries the version). It is also the URI of namespace 1.
    const applicationUri = "urn:marlin:" + classId;
    const applicationName = config.applicationName || config.progId || "Marlin";
    bindAddress = await resolveBind(settings.bind);

    await opcua.extractFullyQualifiedDomainName();
    const certificateManager = new opcua.OPCUACertificateManager({
        rootFolder: settings.pki,
        automaticallyAcceptUnknownCertificate: false
    });
    await certificateManager.initialize();
    const files = {
        certificate: path.join(settings.pki, "own", "certs", "certificate.pem"),
        privateKey: path.join(settings.pki, "own", "private", "private_key.pem")
    };
    const renewed = await ensureCertificate(certificateManager, files, applicationUri, applicationName);
    if (renewed) log(L_MESSAGE, "server certificate " + files.certificate + " made anew: " + renewed);
    refuseBadCertificates(certificateManager);
    watchTrustList(certificateManager, settings.pki, (why) => log(L_WARNING, "trust list not read anew: " + clean(why)));

    const hosts = advertisedHosts();
    const limit = limits.limitsOf(settings);
    const options = {
        port: settings.port,
        hostname: hosts[0],
        alternateHostname: hosts.length > 1 ? hosts.slice(1) : undefined,
        securityPolicies: policies,
        securityModes: modes,
        allowAnonymous: settings.anonymous,
        serverCertificateManager: certificateManager,
        certificateFile: files.certificate,
        privateKeyFile: files.privateKey,
        userManager: { isValidUserAsync, getUserRoles: () => [] },
        maxConnectionsPerEndpoint: settings.maxConnections,
        serverCapabilities: limits.capabilities(settings, limit),
        transportSettings: limits.transportSettings(limit),
        isAuditing: false,
        serverInfo: {
            applicationUri,
            productUri: applicationUri,
            applicationName: { text: applicationName, locale: "en" }
        },
        buildInfo: {
            productName: config.productName,
            productUri: applicationUri,
            manufacturerName: config.manufacturerName,
            softwareVersion: config.softwareVersion,
            buildNumber: config.buildNumber,
            buildDate: new Date(settings.buildDate + "T00:00:00Z")
        }
    };
    if (!isWildcard(bindAddress)) options.host = bindAddress;
    // node-opcua's user certificate store would live in the home folder;
    // no X509 user tokens are offered, so it only needs to be somewhere usable.
    options.userCertificateManager = new opcua.OPCUACertificateManager({
        rootFolder: path.join(settings.pki, "users"),
        automaticallyAcceptUnknownCertificate: false
    });
    refusals = new Summary(log);
    loginGuard = new LoginGuard((kind, address, count) => {
        if (kind === "slowed") {
            log(L_WARNING, count + " failed logins from " + clean(address) + ": its logins are answered more and more " +
                "slowly (up to 30 s) until one succeeds or it has been quiet for 10 minutes");
        } else {
            log(L_WARNING, "failed logins from " + clean(address) + " ended after " + count + " attempts");
        }
    });
    channelRefusal.install(opcua);
    requestGuard.hardenVariableInspect();
    server = new opcua.OPCUAServer(options);
    offerTokens(server, [
        ...(settings.anonymous ? [opcua.UserTokenType.Anonymous] : []),
        ...(settings.users.length ? [opcua.UserTokenType.UserName] : [])
    ], settings.securityBasic256Sha256);
    if (settings.users.length && !settings.securityBasic256Sha256) {
        log(L_WARNING, "users are configured but only the security policy None is offered: passwords would cross " +
            "the network in clear, so user names cannot log in. Offer Basic256Sha256 in " + settings.settingsFile);
    }
    limitSessionTimeout(server, settings.maxSessionTimeoutMs);
    limits.install(server, opcua, settings, limit, (kind, channel, session, text) => {
        const address = (channel && channel.remoteAddress) || "?";
        refusals.report(kind + " " + address, L_WARNING, "client at " + clean(address) + " refused: " + text,
            kind + " refusals for " + clean(address));
    }, () => {
        let n = 0;
        for (const session of sessionsById.values()) if (!session.marlinUser) ++n;
        return n;
    });
    caughtInRequest = requestGuard.install(server, opcua, describeRequest, (what, err) => {
        log(L_ERROR, "request " + what + " failed inside node-opcua; the endpoint goes on: " +
            clean(err && err.stack ? err.stack : err, 4000));
    });
    await server.initialize();
    namespace = server.engine.addressSpace.getOwnNamespace();
    if (namespace.index !== 1) log(L_WARNING, "the server's namespace has index " + namespace.index);
    folderSpace = server.engine.addressSpace.registerNamespace(applicationUri + ":folders");
    grantRoles();
    for (const endpoint of server.endpoints) endpoint.onAdjustCertificateStatus = reportCertificate;

    server.on("session_activated", (session, token) => {
        if (session.marlinId) return; // a session activated anew keeps its client
        const id = nextSessionId++;
        session.marlinId = id;
        session.marlinUser = userOf(token);
        sessionsById.set(id, session);
        send(SESSION_OPEN, Buffer.concat([u32(id), Buffer.from(session.marlinUser, "utf8")]));
    });
    server.on("session_closed", (session) => {
        const id = session.marlinId;
        if (!id || !sessionsById.has(id)) return;
        sessionsById.delete(id);
        send(SESSION_CLOSE, u32(id));
    });
    server.on("connectionRefused", (socketData) => {
        const address = clean(socketData.remoteAddress);
        refusals.report("connection " + address, L_WARNING, "connection from " + address + " refused: " +
            clean(socketData.reason), "connections from " + address);
    });

    serving = true;
    pump();
    await server.start();
    const urls = server.endpoints.flatMap((e) => e.endpointDescriptions().map((d) => d.endpointUrl));
    send(READY, Buffer.from(JSON.stringify({ endpoints: unique(urls) }), "utf8"));
}

// The user token types the endpoints offer: anonymous and user names as
// the settings allow, never X509 user certificates (node-opcua offers all
// three and has no option for it). When a secure policy is offered, the
// None endpoint offers anonymous logins only: a password never crosses the
// network on an unsigned channel.
function offerTokens(srv, types, secureOffered) {
    const createEndpoint = srv.createEndpoint;
    srv.createEndpoint = function (...args) {
        const endpoint = createEndpoint.apply(this, args);
        const add = endpoint.addStandardEndpointDescriptions;
        endpoint.addStandardEndpointDescriptions = function (o) {
            const result = add.call(this, Object.assign({}, o, { userTokenTypes: types }));
            if (secureOffered) {
                for (const d of this.endpointDescriptions()) {
                    if (d.securityMode !== opcua.MessageSecurityMode.None) continue;
                    d.userIdentityTokens = (d.userIdentityTokens || []).filter(
                        (t) => t.tokenType !== opcua.UserTokenType.UserName);
                }
            }
            return result;
        };
        return endpoint;
    };
}

// A request as an exception's log line names it: its service, its session
// (id and user) and the client's address.
let caughtInRequest = null;
function describeRequest(message, channel) {
    const request = message && message.request;
    const session = message && message.session;
    const service = request && request.schema ? request.schema.name : "?";
    const who = session ? "session " + (session.marlinId || "(not activated)") +
        (session.marlinUser ? " of " + quoted(session.marlinUser) : "") : "no session";
    return service + " (" + who + ", client at " + clean((channel && channel.remoteAddress) || "?") + ")";
}

// Sessions are granted at most the settings' timeout: node-opcua's own
// ceiling is 50 minutes, which keeps a vanished client's session (and its
// subscriptions) for that long.
function limitSessionTimeout(srv, maxMs) {
    const original = srv._on_CreateSessionRequest;
    srv._on_CreateSessionRequest = function (message, channel) {
        const request = message.request;
        if (!(request.requestedSessionTimeout > 0) || request.requestedSessionTimeout > maxMs) {
            request.requestedSessionTimeout = Math.min(request.requestedSessionTimeout || 30000, maxMs);
        }
        return original.call(this, message, channel);
    };
}

// What sessions may do with the tags: everyone browses and reads;
// authenticated users write; anonymous sessions write only when the
// settings say so. The tag's own rights (accessLevel) come on top.
function grantRoles() {
    const P = opcua.PermissionFlag;
    const read = P.Browse | P.Read | P.ReadRolePermissions;
    const write = read | P.Write;
    const roles = [
        { roleId: opcua.WellKnownRoles.Anonymous, permissions: settings.anonymousWrite ? write : read },
        { roleId: opcua.WellKnownRoles.AuthenticatedUser, permissions: write }
    ];
    namespace.setDefaultRolePermissions(roles);
    folderSpace.setDefaultRolePermissions([
        { roleId: opcua.WellKnownRoles.Anonymous, permissions: read },
        { roleId: opcua.WellKnownRoles.AuthenticatedUser, permissions: read }
    ]);
}

function thumbprintOf(certificate) {
    return pkiCrypto.makeSHA1Thumbprint(pkiCrypto.split_der(certificate)[0]).toString("hex");
}

function describeCertificate(certificate) {
    try {
        const info = pkiCrypto.exploreCertificate(pkiCrypto.split_der(certificate)[0]).tbsCertificate;
        const uri = ((info.extensions && info.extensions.subjectAltName) || {}).uniformResourceIdentifier;
        return quoted((info.subject && info.subject.commonName) || "?") + (uri && uri[0] ? " " + clean(uri[0]) : "") +
            " (thumbprint " + thumbprintOf(certificate) + ", valid " + info.validity.notBefore.toISOString() +
            " to " + info.validity.notAfter.toISOString() + ")";
    } catch (err) {
        return "(unreadable: " + clean(err.message) + ")";
    }
}

// Client certificates outside their validity are refused whether trusted or
// not; unknown ones are rejected (and land in rejected/) by the manager.
function refuseBadCertificates(cm) {
    const check = cm.checkCertificate.bind(cm);
    cm.checkCertificate = function (chain, callback) {
        const run = async () => {
            let status = await check(chain);
            const first = Array.isArray(chain) ? chain[0] : chain;
            try {
                const validity = pkiCrypto.exploreCertificate(pkiCrypto.split_der(first)[0]).tbsCertificate.validity;
                const now = Date.now();
                if (validity.notBefore.getTime() > now || validity.notAfter.getTime() <= now) {
                    status = StatusCodes.BadCertificateTimeInvalid;
                }
            } catch (err) {
                status = StatusCodes.BadCertificateInvalid;
            }
            return status;
        };
        if (typeof callback === "function") {
            run().then((s) => callback(null, s), (err) => callback(err));
            return undefined;
        }
        return run();
    };
}

// Every certificate refused on a secure channel, with what to do about it.
function reportCertificate(statusCode, certificate) {
    const chain = Array.isArray(certificate) ? Buffer.concat(certificate) : certificate;
    let text = "client certificate " + describeCertificate(chain) + " refused: " + statusCode.name;
    if (statusCode.equals(StatusCodes.BadCertificateUntrusted)) {
        text += "; it is in " + path.join(settings.pki, "rejected") + ". To trust it: node " +
            path.join(__dirname, "opcua-admin.js") + " --pki " + settings.pki + " trust " + thumbprintOf(chain);
    }
    refusals.report("certificate " + thumbprintOfAny(chain), L_WARNING, text, "the certificate " + thumbprintOfAny(chain));
    if (statusCode.equals(StatusCodes.BadCertificateUntrusted)) capRejected();
    return statusCode;
}

function thumbprintOfAny(chain) {
    try {
        return thumbprintOf(chain);
    } catch (err) {
        return "(unreadable)";
    }
}

// The rejected/ folder keeps the newest certificates only: a client making
// certificates at will cannot fill the disk. The oldest go, counted.
const MAX_REJECTED = 100;
let rejectedDropped = 0;
function capRejected() {
    // node-opcua stores the certificate after this report: look a moment later.
    setTimeout(() => {
        try {
            const dir = path.join(settings.pki, "rejected");
            const files = fs.readdirSync(dir).filter((f) => /\.(pem|der)$/i.test(f))
                .map((f) => ({ f, t: fs.statSync(path.join(dir, f)).mtimeMs })).sort((a, b) => a.t - b.t);
            const extra = files.length - (settings.maxRejected || MAX_REJECTED);
            if (extra <= 0) return;
            for (const { f } of files.slice(0, extra)) fs.unlinkSync(path.join(dir, f));
            rejectedDropped += extra;
            refusals.report("rejected-cap", L_WARNING, path.join(settings.pki, "rejected") + " holds the newest " +
                (settings.maxRejected || MAX_REJECTED) + " refused certificates; " + rejectedDropped +
                " older ones dropped since the start", "the rejected folder's cap");
        } catch (err) {
            log(L_WARNING, "rejected certificates: " + err.message);
        }
    }, 500).unref();
}

// The folder of a branch path (ns=2;s=<path>), made on first use. Folders
// live in a namespace of their own, so no folder can take a tag's NodeId.
function folderFor(parts) {
    if (parts.length === 0) return server.engine.addressSpace.rootFolder.objects;
    const key = parts.join(config.separator);
    let folder = folders.get(key);
    if (folder) return folder;
    const parent = folderFor(parts.slice(0, -1));
    folder = folderSpace.addFolder(parent, {
        browseName: new QualifiedName({ namespaceIndex: namespace.index, name: parts[parts.length - 1] }),
        nodeId: new NodeId(NodeIdType.STRING, key, folderSpace.index)
    });
    folders.set(key, folder);
    return folder;
}

// A tag: served on its own, or refused with a log line naming it.
function define(id, vt, dataTypeId, rights, name) {
    try {
        let parent = server.engine.addressSpace.rootFolder.objects;
        let browseName = name;
        if (config.branched) {
            const parts = name.split(config.separator);
            if (parts.length > 1 && parts.every((p) => p.length > 0)) {
                parent = folderFor(parts.slice(0, -1));
                browseName = parts[parts.length - 1];
            }
        }
        const nodeId = new NodeId(NodeIdType.STRING, name, namespace.index);
        if (namespace.findNode(nodeId)) throw new Error("its NodeId is taken by another node");
        const access = [];
        if (rights & linkProtocol.accessRights.READ) access.push("CurrentRead");
        if (rights & linkProtocol.accessRights.WRITE) access.push("CurrentWrite");
        const accessLevel = opcua.makeAccessLevelFlag(access.join(" | ") || "None");
        const node = namespace.addVariable({
            organizedBy: parent,
            browseName: new QualifiedName({ namespaceIndex: namespace.index, name: browseName }),
            nodeId,
            dataType: opcua.coerceNodeId(dataTypeId),
            accessLevel,
            userAccessLevel: accessLevel,
            minimumSamplingInterval: 0
        });
        node.setValueFromSource(new Variant({ dataType: DataType.Null }), StatusCodes.BadWaitingForInitialData);
        node.marlinTag = id;
        node.marlinVt = vt;
        if (!baseWriteAttribute) baseWriteAttribute = node.writeAttribute;
        node.writeAttribute = writeTagAttribute;
        tags.set(id, node);
    } catch (err) {
        log(L_WARNING, "tag \"" + name + "\" is not served: " + (err && err.message ? err.message : err));
    }
}

// node-opcua's own writeAttribute of variables (for attributes other than Value).
let baseWriteAttribute = null;

// A client's write of a tag. Only a scalar of the tag's own DataType is
// taken, without a status code or time stamps of its own; it goes to the
// program first, and the node takes the value only when the program
// accepts it. A refused write leaves the node as it was.
function writeTagAttribute(context, writeValue, callback) {
    const node = this;
    if (writeValue.attributeId !== AttributeIds.Value) {
        baseWriteAttribute.call(node, context, writeValue, callback);
        return;
    }
    const session = context && context.session;
    const user = session ? (session.marlinUser ?? userOf(session.userIdentityToken)) : "";
    const who = user ? quoted(user) : "anonymous";
    // Every refused write is logged at the level of the writes taken.
    const refuse = (status, level) => {
        log(level || L_MESSAGE, "write by " + who + " to \"" + node.nodeId.value + "\" refused: " + status.name);
        callback(null, status);
    };
    // A read-only tag's refusal is logged where the accepted writes are.
    if (!node.isWritable(context)) return refuse(StatusCodes.BadNotWritable, L_MESSAGE);
    if (!node.isUserWritable(context) || (!user && !settings.anonymousWrite)) {
        return refuse(StatusCodes.BadUserAccessDenied, L_WARNING);
    }
    const range = writeValue.indexRange;
    if (range && typeof range.isEmpty === "function" ? !range.isEmpty() : !!range) {
        return refuse(StatusCodes.BadWriteNotSupported);
    }
    const dataValue = writeValue.value;
    if (!dataValue || (dataValue.statusCode && !dataValue.statusCode.equals(StatusCodes.Good)) ||
        dataValue.sourceTimestamp || dataValue.serverTimestamp) {
        return refuse(StatusCodes.BadWriteNotSupported);
    }
    const variant = dataValue.value;
    const vt = node.marlinVt;
    if (!variant || variant.arrayType !== VariantArrayType.Scalar || variant.dataType !== DATA_TYPE_BY_VT[vt] ||
        !valueFits(vt, variant.value)) {
        return refuse(StatusCodes.BadTypeMismatch);
    }
    const value = variant.value;
    if (typeof value === "number" && !Number.isFinite(value)) return refuse(StatusCodes.BadOutOfRange);
    const request = nextWrite++;
    writes.set(request, (code) => {
        const status = opcua.getStatusCodeFromCode(code);
        if (status.equals(StatusCodes.Good)) {
            // A 64-bit value is a pair of numbers: the Variant is told it is
            // a scalar, or it would take the pair for an array.
            try {
                node.setValueFromSource(new Variant({ dataType: variant.dataType, arrayType: VariantArrayType.Scalar,
                    value }), StatusCodes.Good, new Date());
            } catch (err) {
                log(L_WARNING, "written value of \"" + node.nodeId.value + "\" not shown: " + err.message);
            }
            log(L_MESSAGE, "write by " + who + ": \"" + node.nodeId.value + "\" = " + showValue(vt, value));
            callback(null, status);
        } else {
            refuse(status);
        }
    });
    send(WRITE, Buffer.concat([u32(request), u32(session && session.marlinId ? session.marlinId : 0),
        u32(node.marlinTag), encodeValue(vt, value)]));
}

function applyDefine(buf) {
    const count = buf.readUInt32LE(0);
    let at = 4;
    for (let i = 0; i < count; ++i) {
        const id = buf.readUInt32LE(at);
        const vt = buf.readUInt16LE(at + 4);
        const dataType = buf.readUInt16LE(at + 6);
        const rights = buf.readUInt8(at + 8);
        const len = buf.readUInt16LE(at + 10);
        const name = buf.toString("utf8", at + 12, at + 12 + len);
        at += 12 + len;
        define(id, vt, dataType, rights, name);
    }
}

// Applies the values of a VALUES message from record `from` on; stops after
// a slice and returns where it stopped (or -1 when done), so that a burst of
// thousands of values never holds up the server's publishing for long.
const VALUES_SLICE = 500;
function applyValues(buf, state) {
    const count = buf.readUInt32LE(0);
    let at = state.at || 4;
    let i = state.done || 0;
    const end = Math.min(count, i + VALUES_SLICE);
    for (; i < end; ++i) {
        const id = buf.readUInt32LE(at);
        const status = buf.readUInt32LE(at + 4);
        const time = fileTimeToDate(buf.readUInt32LE(at + 8), buf.readUInt32LE(at + 12));
        const { variant, next } = readValue(buf, at + 16);
        at = next;
        const node = tags.get(id);
        if (!node) continue;
        try {
            // The time stamp is UTC already (the core converts local ones).
            node.setValueFromSource(variant, opcua.getStatusCodeFromCode(status), time || undefined);
        } catch (err) {
            log(L_WARNING, "value of tag " + id + " not taken: " + err.message);
        }
    }
    state.at = at;
    state.done = i;
    return i < count;
}

function safeApply(message) {
    try {
        apply(message);
    } catch (err) {
        log(L_ERROR, "message " + message.type + ": " + (err && err.stack ? err.stack : err));
    }
}

function apply(message) {
    const { type, body } = message;
    switch (type) {
        case DEFINE: applyDefine(body); break;
        case SESSION_REJECT: {
            const session = sessionsById.get(body.readUInt32LE(0));
            if (session) {
                sessionsById.delete(body.readUInt32LE(0));
                server.engine.closeSession(session.authenticationToken, true, "Forcing");
            }
            break;
        }
        case WRITE_RESULT: {
            const request = body.readUInt32LE(0);
            const done = writes.get(request);
            writes.delete(request);
            if (done) done(body.readUInt32LE(4));
            break;
        }
        case PING: send(PONG, body.subarray(0, 4)); break;
        default: log(L_WARNING, "unknown message " + type);
    }
}

async function shutdown(code) {
    // Nothing to close before the server serves; otherwise its sessions and
    // sockets are closed, with a bound on how long that may take.
    setTimeout(() => process.exit(code), 1500).unref();
    try {
        if (server && serving) await server.shutdown(0);
    } catch (err) {
        log(L_WARNING, "shutdown: " + err.message);
    }
    link.end(() => process.exit(code));
    setTimeout(() => process.exit(code), 100).unref();
}

// Messages are applied in order; a VALUES message may take several turns of
// the event loop (see applyValues), and everything after it waits.
const queue = [];
let pumping = false;

function pump() {
    pumping = false;
    while (queue.length) {
        const message = queue[0];
        if (message.type === VALUES) {
            let more = false;
            try {
                more = applyValues(message.body, message);
            } catch (err) {
                log(L_ERROR, "values: " + (err && err.stack ? err.stack : err));
            }
            if (more) {
                pumping = true;
                setImmediate(pump);
                return;
            }
            queue.shift();
            continue;
        }
        queue.shift();
        safeApply(message);
    }
}

function onMessage(type, body) {
    if (type === SHUTDOWN) {
        shutdown(0);
        return;
    }
    if (ending) return;
    if (type === SETTINGS) {
        if (!settings) takeSettings(body);
        return;
    }
    if (type === CONFIG) {
        if (config) return;
        config = JSON.parse(body.toString("utf8"));
        if (!settings) {
            fatal("no settings came before the identity");
            return;
        }
        try {
            loadOpcua();
        } catch (err) {
            fatal("node-opcua cannot be loaded: " + (err && err.message ? err.message : err));
            return;
        }
        startServer().catch((err) => fatal(err && err.message ? err.message : String(err)));
        return;
    }
    queue.push({ type, body });
    if (serving && !pumping) pump();
}

let inbox = Buffer.alloc(0);
link.on("data", (chunk) => {
    inbox = inbox.length ? Buffer.concat([inbox, chunk]) : chunk;
    let at = 0;
    while (inbox.length - at >= 5) {
        const len = inbox.readUInt32LE(at);
        if (inbox.length - at - 4 < len) break;
        const type = inbox.readUInt8(at + 4);
        const body = Buffer.from(inbox.subarray(at + 5, at + 4 + len));
        at += 4 + len;
        try {
            onMessage(type, body);
        } catch (err) {
            log(L_ERROR, "message " + type + ": " + (err && err.stack ? err.stack : err));
        }
    }
    inbox = inbox.subarray(at);
});
// The program has gone (or closed the link): end at once.
link.on("end", () => process.exit(0));
link.on("error", () => process.exit(0));
process.on("SIGTERM", () => process.exit(0));
// An exception from a client's request is logged and the endpoint goes on
// (request_guard.js); any other leaves its state unknown and ends it, and
// the toolkit starts a new one.
function onUncaught(err) {
    if (caughtInRequest && caughtInRequest(err)) return;
    try {
        log(L_ERROR, "uncaught: " + (err && err.stack ? err.stack : err));
    } finally {
        setTimeout(() => process.exit(3), 100);
    }
}
process.on("uncaughtException", onUncaught);
process.on("unhandledRejection", onUncaught);
