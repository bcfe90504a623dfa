"use strict";
// The OPC UA endpoint of the Marlin OPC server. The toolkit layer starts
// this script as a child process and talks to it over a stream socket on
// descriptor 3 (the frame layout is described in endpoint_protocol.h):
// it sends the server's identity and settings, the tags and every changed
// value; this side serves them with node-opcua and reports sessions and
// client writes back. The process ends when the socket closes, so it never
// outlives the program.

const net = require("net");
const crypto = require("crypto");
const opcua = require("node-opcua");

const {
    OPCUAServer,
    OPCUACertificateManager,
    DataType,
    Variant,
    VariantArrayType,
    StatusCodes,
    SecurityPolicy,
    MessageSecurityMode,
    UserNameIdentityToken,
    getStatusCodeFromCode,
    makeAccessLevelFlag,
    coerceNodeId
} = opcua;

// Message types (endpoint_protocol.h).
const CONFIG = 1, DEFINE = 2, VALUES = 3, SESSION_REJECT = 4, WRITE_RESULT = 5, PING = 6, SHUTDOWN = 7;
const READY = 101, LOG = 102, SESSION_OPEN = 103, SESSION_CLOSE = 104, WRITE = 105, PONG = 106, FATAL = 107;

// Log levels of the toolkit's logs.
const L_ERROR = 1, L_WARNING = 2, L_MESSAGE = 3, L_INFO = 4, L_DEBUG = 5;

// VARIANT type codes.
const VT_EMPTY = 0, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_DATE = 7, VT_BSTR = 8, VT_BOOL = 11,
    VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23;

const FILETIME_UNIX_EPOCH = 116444736000000000n; // 100 ns ticks from 1601 to 1970
const OLE_DATE_UNIX_EPOCH_DAYS = 25569;          // days from 1899-12-30 to 1970-01-01

const link = new net.Socket({ fd: 3, readable: true, writable: true });

function send(type, payload) {
    const body = payload || Buffer.alloc(0);
    const header = Buffer.alloc(5);
    header.writeUInt32LE(body.length + 1, 0);
    header.writeUInt8(type, 4);
    link.write(Buffer.concat([header, body]));
}

function u32(v) {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(v >>> 0, 0);
    return b;
}

function log(level, text) {
    send(LOG, Buffer.concat([Buffer.from([level]), Buffer.from(String(text), "utf8")]));
}

// ---- values --------------------------------------------------------------

const DATA_TYPE_BY_VT = {
    [VT_BOOL]: DataType.Boolean, [VT_I1]: DataType.SByte, [VT_UI1]: DataType.Byte, [VT_I2]: DataType.Int16,
    [VT_UI2]: DataType.UInt16, [VT_I4]: DataType.Int32, [VT_INT]: DataType.Int32, [VT_UI4]: DataType.UInt32,
    [VT_UINT]: DataType.UInt32, [VT_R4]: DataType.Float, [VT_R8]: DataType.Double, [VT_BSTR]: DataType.String,
    [VT_DATE]: DataType.DateTime, [VT_I8]: DataType.Int64, [VT_UI8]: DataType.UInt64
};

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

// A client's value as the toolkit reads it, in the tag's VARIANT type.
function encodeValue(vt, value) {
    if (vt === VT_BSTR) {
        const text = Buffer.from(String(value ?? ""), "utf8");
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

function fileTimeToDate(low, high) {
    const ticks = (BigInt(high) << 32n) | BigInt(low);
    if (ticks === 0n) return null;
    return new Date(Number((ticks - FILETIME_UNIX_EPOCH) / 10000n));
}

// ---- the server ----------------------------------------------------------

let config = null;
let server = null;
let namespace = null;
let serving = false;             // the address space exists: queued messages are applied
const tags = new Map();          // tag id -> { node, vt }
const folders = new Map();       // branch path -> folder node
const sessionsById = new Map();  // session id -> server session
let nextSessionId = 1;
let nextWrite = 1;
const writes = new Map();        // request id -> callback

function sha256(text) {
    return crypto.createHash("sha256").update(String(text), "utf8").digest("hex");
}

function isValidUser(userName, password) {
    const user = config.users.find((u) => u.name === userName);
    if (!user) return false;
    const given = Buffer.from(sha256(password), "hex");
    const stored = Buffer.from(user.sha256, "hex");
    return given.length === stored.length && crypto.timingSafeEqual(given, stored);
}

async function startServer() {
    const policies = [];
    const modes = [];
    if (config.securityNone) {
        policies.push(SecurityPolicy.None);
        modes.push(MessageSecurityMode.None);
    }
    if (config.securityBasic256Sha256) {
        policies.push(SecurityPolicy.Basic256Sha256);
        modes.push(MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt);
    }
    const certificateManager = new OPCUACertificateManager({
        rootFolder: config.pki,
        automaticallyAcceptUnknownCertificate: true
    });
    const options = {
        port: config.port,
        securityPolicies: policies,
        securityModes: modes,
        allowAnonymous: config.anonymous,
        serverCertificateManager: certificateManager,
        userManager: { isValidUser },
        serverInfo: {
            applicationUri: config.applicationUri,
            productUri: config.applicationUri,
            applicationName: { text: config.applicationName || config.progId, locale: "en" }
        },
        buildInfo: {
            productName: config.productName,
            productUri: config.applicationUri,
            manufacturerName: config.manufacturerName,
            softwareVersion: config.softwareVersion,
            buildNumber: config.buildNumber,
            buildDate: new Date()
        }
    };
    if (config.bind) options.host = config.bind;
    server = new OPCUAServer(options);
    await server.initialize();
    namespace = server.engine.addressSpace.getOwnNamespace();
    if (namespace.index !== 1) log(L_WARNING, "the server's namespace has index " + namespace.index);

    server.on("session_activated", (session, token) => {
        if (session.marlinId) return; // a session activated anew keeps its client
        const id = nextSessionId++;
        session.marlinId = id;
        sessionsById.set(id, session);
        const user = token instanceof UserNameIdentityToken ? String(token.userName || "") : "";
        const idBuf = u32(id);
        send(SESSION_OPEN, Buffer.concat([idBuf, Buffer.from(user, "utf8")]));
    });
    server.on("session_closed", (session) => {
        const id = session.marlinId;
        if (!id || !sessionsById.has(id)) return;
        sessionsById.delete(id);
        send(SESSION_CLOSE, u32(id));
    });

    serving = true;
    pump();
    await server.start();
    send(READY, Buffer.from(server.endpoints.map((e) => e.endpointDescriptions()[0].endpointUrl)
        .filter((u, i, all) => all.indexOf(u) === i).join(" "), "utf8"));
}

function folderFor(path) {
    if (path.length === 0) return server.engine.addressSpace.rootFolder.objects;
    const key = path.join(config.separator);
    let folder = folders.get(key);
    if (folder) return folder;
    const parent = folderFor(path.slice(0, -1));
    folder = namespace.addFolder(parent, {
        browseName: path[path.length - 1],
        nodeId: "s=" + key + config.separator
    });
    folders.set(key, folder);
    return folder;
}

function define(id, vt, dataTypeId, rights, name) {
    let parent = server.engine.addressSpace.rootFolder.objects;
    let browseName = name;
    if (config.branched) {
        const parts = name.split(config.separator);
        if (parts.length > 1 && parts.every((p) => p.length > 0)) {
            parent = folderFor(parts.slice(0, -1));
            browseName = parts[parts.length - 1];
        }
    }
    const access = [];
    if (rights & 1) access.push("CurrentRead");
    if (rights & 2) access.push("CurrentWrite");
    const accessLevel = makeAccessLevelFlag(access.join(" | ") || "None");
    let node;
    try {
        node = namespace.addVariable({
            organizedBy: parent,
            browseName,
            nodeId: "s=" + name,
            dataType: coerceNodeId(dataTypeId),
            accessLevel,
            userAccessLevel: accessLevel,
            minimumSamplingInterval: 0
        });
    } catch (err) {
        log(L_WARNING, "tag \"" + name + "\" is not served: " + err.message);
        return;
    }
    node.setValueFromSource(new Variant({ dataType: DataType.Null }), StatusCodes.BadWaitingForInitialData);
    // A client's write goes to the program first; the node takes the value
    // only when the program accepts it.
    node._timestamped_set_func = (dataValue, callback) => {
        let payload;
        try {
            payload = encodeValue(vt, dataValue.value.value);
        } catch (err) {
            callback(null, StatusCodes.BadTypeMismatch);
            return;
        }
        const request = nextWrite++;
        writes.set(request, (status) => callback(null, getStatusCodeFromCode(status)));
        send(WRITE, Buffer.concat([u32(request), u32(0), u32(id), payload]));
    };
    tags.set(id, { node, vt });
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
        const tag = tags.get(id);
        if (!tag) continue;
        try {
            tag.node.setValueFromSource(variant, getStatusCodeFromCode(status), time || undefined);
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
    if (type === CONFIG) {
        if (config) return;
        config = JSON.parse(body.toString("utf8"));
        startServer().catch((err) => {
            send(FATAL, Buffer.from(err && err.message ? err.message : String(err), "utf8"));
            setTimeout(() => process.exit(2), 100);
        });
        return;
    }
    if (type === SHUTDOWN) {
        shutdown(0);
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
process.on("uncaughtException", (err) => {
    try {
        log(L_ERROR, "uncaught: " + (err && err.stack ? err.stack : err));
    } finally {
        setTimeout(() => process.exit(3), 100);
    }
});
