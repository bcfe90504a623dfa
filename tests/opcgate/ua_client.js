"use strict";
// A real OPC UA client for the tests: connects to the endpoint given as the
// first argument, runs the operations of the JSON array in the second, and
// prints one JSON line per operation. Exit status 1 on any failure.
//
//   {"op":"endpoints"}
//   {"op":"browse","node":"ns=1;s=Grp."}
//   {"op":"read","nodes":["ns=1;s=Grp.A", ...]}   one {"op":"value",...} line per node
//   {"op":"values","nodes":["ns=1;s=Grp.A", ...]}
//        the Value attribute of all nodes in one request: one {"op":"value",...}
//        line per node, without data type and access level
//   {"op":"write","node":"ns=1;s=Grp.A","dataType":"Double","value":2.5}
//        optional: "arrayType":"Array" (value is then a list), "statusCode":<number>,
//        "sourceTimestamp":"<ISO time>", "serverTimestamp":"<ISO time>"
//   {"op":"watch","node":"ns=1;s=Grp.A","until":42,"timeoutMs":5000}
//        subscribes and prints each value until the value equals "until"
//        (or, with "count":n instead, until n values have come)
//   {"op":"subscribe","node":"ns=1;s=Grp.A"}
//        monitors the node from now on and keeps every change it reports
//   {"op":"changes","node":"ns=1;s=Grp.A"}
//        one {"op":"changed",...} line per change kept since the last call
//        a Float or Double value may be "NaN", "Infinity" or "-Infinity"
//   {"op":"monitor","node":"ns=1;s=Grp.A","count":5001}
//        a subscription of its own and that many monitored items of the node in
//        one call: {"op":"monitor","serviceResult":...,"results":{"Good":n,...}}
//   {"op":"logins","user":"bob","passwords":["x","y"]}
//        a session per password on this connection, one after the other:
//        {"op":"logins","results":[{"ok":false,"ms":12},...]}
//   {"op":"session"}        the session's revised timeout: {"op":"session","timeout":ms}
//   {"op":"sessions","count":60}
//        opens that many more sessions at once (a client each; one after the
//        other with "oneByOne":true), prints
//        {"op":"sessions","activated":n,"errors":[...]} and closes them
// A third argument gives the session's options, as JSON:
//   "user","password"      log in by user name
//   "mode":"SignAndEncrypt" (or "Sign"), "policy":"Basic256Sha256"
//                          the secure channel; with a mode, "clientPki" names the
//                          client's certificate folder, and "certificate" how its
//                          certificate is made when there is none yet:
//                          {"name":"...","startDate":"<ISO time>","validity":<days>}
//   "maxRetry":n           connection attempts after the first (default 60)
//   "sessionTimeout":ms    the session timeout asked for (default 20000)
//   "userRepeat":n         the user name is "user" n times over (names too long
//                          for a command line)
//   "capture":true         connects through a relay that keeps what the server
//                          sends; at the end (also after a failure) prints
//                          {"op":"captured","messages":[{"type":"ACKF",...},
//                          {"type":"ERRF","status":n,"reason":"..."}],"closedByServer":bool}
//
// With "-" in place of the operations the client serves standard input: it
// prints {"op":"ready"} once its session is open, then runs one operation per
// line and ends each with {"op":"done"}; an operation that fails prints
// {"op":"error",...} before that, and the session goes on. The end of standard
// input closes the session and ends the client.
const opcua = require("node-opcua");
const fs = require("fs");
const path = require("path");
const readline = require("readline");

const url = process.argv[2];
const interactive = process.argv[3] === "-";
const ops = interactive ? [] : JSON.parse(process.argv[3] || "[]");
const login = process.argv[4] ? JSON.parse(process.argv[4]) : null;

function out(obj) {
    process.stdout.write(JSON.stringify(obj) + "\n");
}

function plain(value) {
    if (value instanceof Date) return value.toISOString();
    if (typeof value === "bigint") return value.toString();
    return value;
}

function valueLine(node, dv) {
    return {
        op: "value",
        node,
        status: dv.statusCode.name,
        statusValue: dv.statusCode.value,
        variantType: opcua.DataType[dv.value.dataType],
        value: Array.isArray(dv.value.value) ? dv.value.value : plain(dv.value.value),
        sourceTimestamp: dv.sourceTimestamp ? dv.sourceTimestamp.toISOString() : null
    };
}

// The subscription of "subscribe" and the changes kept per node.
const monitored = { subscription: null, kept: new Map() };

// Runs one operation; false when the operation is unknown.
async function runOp(client, session, op) {
    if (op.op === "endpoints") {
        const endpoints = await client.getEndpoints();
        let certificate = null;
        if (endpoints[0].serverCertificate && endpoints[0].serverCertificate.length) {
            const x = new (require("crypto").X509Certificate)(endpoints[0].serverCertificate);
            certificate = { subject: x.subject.replace(/\n/g, ", "), altNames: x.subjectAltName, validTo: x.validTo };
        }
        out({ op: "endpoints",
            applicationUri: endpoints[0].server.applicationUri,
            applicationName: endpoints[0].server.applicationName.text,
            urls: [...new Set(endpoints.map((e) => e.endpointUrl))],
            certificate,
            endpoints: endpoints.map((e) => ({
            policy: e.securityPolicyUri.split("#")[1],
            mode: opcua.MessageSecurityMode[e.securityMode],
            tokens: e.userIdentityTokens.map((t) => opcua.UserTokenType[t.tokenType])
        })) });
    } else if (op.op === "session") {
        out({ op: "session", timeout: session.timeout });
    } else if (op.op === "browse") {
        const result = await session.browse(op.node);
        out({ op: "browse", status: result.statusCode.name, refs: result.references.map((r) => ({
            browseName: r.browseName.name, nodeId: r.nodeId.toString(), nodeClass: opcua.NodeClass[r.nodeClass]
        })) });
    } else if (op.op === "read") {
        for (const node of op.nodes) {
            const dv = await session.read({ nodeId: node, attributeId: opcua.AttributeIds.Value });
            const dt = await session.read({ nodeId: node, attributeId: opcua.AttributeIds.DataType });
            const al = await session.read({ nodeId: node, attributeId: opcua.AttributeIds.AccessLevel });
            const ual = await session.read({ nodeId: node, attributeId: opcua.AttributeIds.UserAccessLevel });
            const line = valueLine(node, dv);
            line.dataType = dt.value.value ? dt.value.value.toString() : null;
            line.accessLevel = al.value.value;
            line.userAccessLevel = ual.value.value;
            out(line);
        }
    } else if (op.op === "values") {
        const dvs = await session.read(op.nodes.map((node) => ({ nodeId: node, attributeId: opcua.AttributeIds.Value })));
        op.nodes.forEach((node, i) => out(valueLine(node, dvs[i])));
    } else if (op.op === "write") {
        const value = { value: { dataType: opcua.DataType[op.dataType], value: op.value } };
        if (op.arrayType) value.value.arrayType = opcua.VariantArrayType[op.arrayType];
        if (op.dataType === "DateTime" && op.value !== null) value.value.value = new Date(op.value);
        if (/^(Float|Double)$/.test(op.dataType) && typeof op.value === "string") value.value.value = Number(op.value);
        if (op.statusCode !== undefined) value.statusCode = opcua.getStatusCodeFromCode(op.statusCode);
        if (op.sourceTimestamp) value.sourceTimestamp = new Date(op.sourceTimestamp);
        if (op.serverTimestamp) value.serverTimestamp = new Date(op.serverTimestamp);
        const status = await session.write({ nodeId: op.node, attributeId: opcua.AttributeIds.Value, value });
        out({ op: "write", node: op.node, status: status.name });
    } else if (op.op === "sessions") {
        const errors = [];
        const open = async () => {
            const c = opcua.OPCUAClient.create({
                endpointMustExist: false,
                securityMode: opcua.MessageSecurityMode.None,
                securityPolicy: opcua.SecurityPolicy.None,
                connectionStrategy: { maxRetry: 0, initialDelay: 250, maxDelay: 500 },
                requestedSessionTimeout: 20000
            });
            try {
                await c.connect(url);
                const s = await c.createSession();
                return { c, s };
            } catch (err) {
                errors.push(String(err && err.message ? err.message : err));
                await c.disconnect().catch(() => {});
                return null;
            }
        };
        const opened = [];
        if (op.oneByOne) {
            for (let i = 0; i < op.count; ++i) opened.push(await open());
        } else {
            opened.push(...(await Promise.all(Array.from({ length: op.count }, open))));
        }
        const live = opened.filter((x) => x);
        out({ op: "sessions", activated: live.length, errors: [...new Set(errors)] });
        await Promise.all(live.map(async ({ c, s }) => {
            await s.close().catch(() => {});
            await c.disconnect().catch(() => {});
        }));
    } else if (op.op === "watch") {
        const subscription = await session.createSubscription2({
            requestedPublishingInterval: op.publishingMs || 100,
            requestedMaxKeepAliveCount: 20,
            requestedLifetimeCount: 100,
            publishingEnabled: true
        });
        const item = await subscription.monitor({ nodeId: op.node, attributeId: opcua.AttributeIds.Value },
            { samplingInterval: 0, queueSize: 100, discardOldest: true }, opcua.TimestampsToReturn.Both);
        await new Promise((resolve, reject) => {
            const timer = setTimeout(() => reject(new Error("watch timed out")), op.timeoutMs || 10000);
            let seen = 0;
            item.on("changed", (dv) => {
                const v = plain(dv.value.value);
                out({ op: "changed", node: op.node, value: v, at: Date.now() });
                ++seen;
                if ((op.until !== undefined && v === op.until) || (op.count !== undefined && seen >= op.count)) {
                    clearTimeout(timer);
                    resolve();
                }
            });
            out({ op: "watching", node: op.node });
        });
        await subscription.terminate();
    } else if (op.op === "subscribe") {
        if (!monitored.subscription) {
            monitored.subscription = await session.createSubscription2({
                requestedPublishingInterval: op.publishingMs || 100,
                requestedMaxKeepAliveCount: 20,
                requestedLifetimeCount: 100,
                publishingEnabled: true
            });
        }
        const item = await monitored.subscription.monitor({ nodeId: op.node, attributeId: opcua.AttributeIds.Value },
            { samplingInterval: 0, queueSize: 100, discardOldest: true }, opcua.TimestampsToReturn.Both);
        const kept = [];
        monitored.kept.set(op.node, kept);
        item.on("changed", (dv) => {
            const line = valueLine(op.node, dv);
            line.op = "changed";
            line.at = Date.now();
            kept.push(line);
        });
        out({ op: "subscribed", node: op.node });
    } else if (op.op === "monitor") {
        const subscription = await session.createSubscription2({
            requestedPublishingInterval: 1000, requestedMaxKeepAliveCount: 20, requestedLifetimeCount: 100,
            publishingEnabled: true
        });
        const item = { itemToMonitor: { nodeId: op.node, attributeId: opcua.AttributeIds.Value },
            monitoringMode: opcua.MonitoringMode.Reporting,
            requestedParameters: { clientHandle: 1, samplingInterval: 1000, queueSize: 1, discardOldest: true } };
        const results = {};
        let serviceResult = "Good";
        try {
            const response = await session.createMonitoredItems({
                subscriptionId: subscription.subscriptionId,
                timestampsToReturn: opcua.TimestampsToReturn.Neither,
                itemsToCreate: Array.from({ length: op.count }, (_, i) =>
                    Object.assign({}, item, { requestedParameters: Object.assign({}, item.requestedParameters, { clientHandle: i + 1 }) }))
            });
            for (const r of response.results) results[r.statusCode.name] = (results[r.statusCode.name] || 0) + 1;
        } catch (err) {
            const m = /(Bad[A-Za-z]+)/.exec(String(err && err.message));
            serviceResult = m ? m[1] : String(err && err.message ? err.message : err);
        }
        out({ op: "monitor", serviceResult, results });
        await subscription.terminate().catch(() => {});
    } else if (op.op === "logins") {
        const results = [];
        for (const password of op.passwords) {
            const t0 = Date.now();
            try {
                const s = await client.createSession({ type: opcua.UserTokenType.UserName, userName: op.user, password });
                results.push({ ok: true, ms: Date.now() - t0 });
                await s.close();
            } catch (err) {
                results.push({ ok: false, ms: Date.now() - t0 });
            }
        }
        out({ op: "logins", results });
    } else if (op.op === "changes") {
        const kept = monitored.kept.get(op.node);
        if (!kept) throw new Error("not subscribed: " + op.node);
        for (const line of kept.splice(0)) out(line);
    } else {
        return false;
    }
    return true;
}

async function serveInput(client, session) {
    out({ op: "ready" });
    const lines = readline.createInterface({ input: process.stdin, terminal: false });
    for await (const text of lines) {
        if (!text.trim()) continue;
        try {
            const op = JSON.parse(text);
            if (!(await runOp(client, session, op))) throw new Error("unknown operation " + JSON.stringify(op.op));
        } catch (err) {
            out({ op: "error", error: String(err && err.message ? err.message : err) });
        }
        out({ op: "done" });
    }
}

// The client's certificate options: its folder, made when there is none.
async function certificateOptions(o) {
    const cm = new opcua.OPCUACertificateManager({ rootFolder: o.clientPki, automaticallyAcceptUnknownCertificate: true });
    await cm.initialize();
    const c = o.certificate || {};
    const name = c.name || "test";
    const applicationUri = "urn:marlin-test-client:" + name;
    const certificateFile = path.join(o.clientPki, "own", "certs", "client_" + name + ".pem");
    if (!fs.existsSync(certificateFile)) {
        await cm.createSelfSignedCertificate({
            applicationUri,
            dns: ["localhost"],
            subject: "/CN=Marlin test client " + name + "/O=Marlin tests",
            startDate: c.startDate ? new Date(c.startDate) : new Date(Date.now() - 86400000),
            validity: c.validity || 365,
            outputFile: certificateFile
        });
    }
    return {
        clientCertificateManager: cm,
        certificateFile,
        privateKeyFile: path.join(o.clientPki, "own", "private", "private_key.pem"),
        applicationName: "Marlin test client " + name,
        applicationUri
    };
}

// A relay between the client and the server that keeps the server's bytes
// of the last connection and splits them into messages (type, chunk, size).
async function startCapture(target) {
    const net = require("net");
    const u = new URL(target.replace(/^opc\.tcp:/, "http:"));
    const seen = { last: null };
    const relay = net.createServer((client) => {
        const server = net.connect(Number(u.port), u.hostname);
        const connection = { bytes: Buffer.alloc(0), closedByServer: false };
        seen.last = connection;
        client.on("data", (d) => server.write(d));
        server.on("data", (d) => {
            connection.bytes = Buffer.concat([connection.bytes, d]);
            client.write(d);
        });
        server.on("end", () => {
            connection.closedByServer = true;
            client.end();
        });
        server.on("error", () => client.destroy());
        client.on("error", () => server.destroy());
        client.on("close", () => server.destroy());
    });
    await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
    seen.url = "opc.tcp://127.0.0.1:" + relay.address().port;
    seen.report = () => {
        const messages = [];
        let at = 0;
        const b = seen.last ? seen.last.bytes : Buffer.alloc(0);
        while (b.length - at >= 8) {
            const size = b.readUInt32LE(at + 4);
            if (size < 8 || b.length - at < size) break;
            const m = { type: b.toString("ascii", at, at + 4), size };
            if (m.type === "ERRF" && size >= 16) {
                m.status = b.readUInt32LE(at + 8);
                const len = b.readInt32LE(at + 12);
                m.reason = len > 0 ? b.toString("utf8", at + 16, at + 16 + len) : "";
            }
            messages.push(m);
            at += size;
        }
        out({ op: "captured", messages, closedByServer: !!(seen.last && seen.last.closedByServer) });
        relay.close();
    };
    return seen;
}

let capture = null;

async function main() {
    const o = login || {};
    if (o.userRepeat) o.user = o.user.repeat(o.userRepeat);
    if (o.capture) capture = await startCapture(url);
    const secure = o.mode ? await certificateOptions(o) : {};
    const client = opcua.OPCUAClient.create({
        endpointMustExist: false,
        securityMode: opcua.MessageSecurityMode[o.mode || "None"],
        securityPolicy: opcua.SecurityPolicy[o.policy || "None"],
        connectionStrategy: { maxRetry: o.maxRetry === undefined ? 60 : o.maxRetry, initialDelay: 250, maxDelay: 500 },
        requestedSessionTimeout: o.sessionTimeout || 20000,
        ...secure
    });
    await client.connect(capture ? capture.url : url);
    const session = login && login.user
        ? await client.createSession({ type: opcua.UserTokenType.UserName, userName: login.user, password: login.password })
        : await client.createSession();
    try {
        if (interactive) {
            await serveInput(client, session);
        } else {
            for (const op of ops) await runOp(client, session, op);
        }
        if (monitored.subscription) await monitored.subscription.terminate();
    } finally {
        await session.close();
        await client.disconnect();
    }
}

main().then(() => {
    if (capture) capture.report();
    process.exit(0);
}, async (err) => {
    out({ error: String(err && err.message ? err.message : err) });
    if (capture) {
        await new Promise((resolve) => setTimeout(resolve, 500)); // the server's end of the connection
        capture.report();
    }
    process.exit(1);
});
