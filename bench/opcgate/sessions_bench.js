"use strict";
// Opens N sessions at once against an endpoint, each with a client (and a
// TCP connection) of its own, all from this one process, and prints how
// long they took to be activated:
//   node sessions_bench.js opc.tcp://127.0.0.1:4840 100
// {"sessions":100,"activated":100,"allMs":2345,"medianMs":1200,"p90Ms":2100,"errors":[]}
// The node-opcua packages are the endpoint's own.
const path = require("path");
const modules = path.join(__dirname, "..", "..", "opctoolkit", "endpoint", "node_modules");
const debug = require(path.join(modules, "node-opcua-debug"));
debug.setWarningLogger(() => {});
const opcua = require(path.join(modules, "node-opcua"));

const url = process.argv[2];
const count = Number(process.argv[3] || 100);

async function open(t0, errors) {
    const client = opcua.OPCUAClient.create({
        endpointMustExist: false,
        securityMode: opcua.MessageSecurityMode.None,
        securityPolicy: opcua.SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0 },
        requestedSessionTimeout: 60000
    });
    try {
        await client.connect(url);
        const session = await client.createSession();
        return { client, session, ms: Date.now() - t0 };
    } catch (err) {
        errors.push(String(err && err.message ? err.message : err));
        await client.disconnect().catch(() => {});
        return null;
    }
}

async function main() {
    const errors = [];
    const t0 = Date.now();
    const opened = (await Promise.all(Array.from({ length: count }, () => open(t0, errors)))).filter((x) => x);
    const allMs = Date.now() - t0;
    const times = opened.map((o) => o.ms).sort((a, b) => a - b);
    const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.round(q * (times.length - 1)))] : null);
    process.stdout.write(JSON.stringify({ sessions: count, activated: opened.length, allMs, medianMs: at(0.5),
        p90Ms: at(0.9), errors: [...new Set(errors)] }) + "\n");
    await Promise.all(opened.map(async ({ client, session }) => {
        await session.close().catch(() => {});
        await client.disconnect().catch(() => {});
    }));
}

main().then(() => process.exit(0), (err) => {
    process.stderr.write(String(err && err.stack ? err.stack : err) + "\n");
    process.exit(1);
});
