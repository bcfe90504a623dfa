"use strict";
// A small OPC UA client for looking at and writing Marlin's tags.
//
//   node client.js [--url opc.tcp://host:4840] browse            every tag with its value
//   node client.js [--url ...] read  <item> [<item> ...]          value, status, source time
//   node client.js [--url ...] watch <item> [<item> ...]          changes as they come (Ctrl+C ends)
//   node client.js [--url ...] write <item> <value>               value in the tag's own type
//
// "--user NAME" (after --url, if any) logs in as a user of the endpoint's
// settings file instead of anonymously; the password comes from
// $MARLIN_OPCUA_PASSWORD, else from the first line of standard input. A
// user logs in over a signed and encrypted channel (Basic256Sha256): the
// endpoint takes user names nowhere else. The client's certificate is made
// in $MARLIN_OPCUA_CLIENT_PKI (default ~/.local/state/marlin/opcua-client-pki)
// on first use; the endpoint refuses it until it is trusted there (its log
// names the opcua-admin.js command to run).
//
// An item is the tag's full name, "<group>.<tag>" (for example "Пихта.3_DO 0"),
// or a NodeId ("ns=1;s=...").
const path = require("path");
const modules = path.join(__dirname, "..", "..", "opctoolkit", "endpoint", "node_modules");
// node-opcua warns at every start that this Node.js refuses RSA PKCS#1 v1.5
// decryption; only security policies this client does not use need it.
const debug = require(path.join(modules, "node-opcua-debug"));
const warn = (context, ...args) => {
    const text = args.join(" ");
    if (!/NODE-OPCUA-W27|security-revert=CVE-2023-46809/.test(text)) process.stderr.write("node-opcua: " + text + "\n");
};
debug.setWarningLogger(warn);
const opcua = require(path.join(modules, "node-opcua"));

function usage() {
    process.stdout.write([
        "usage: node client.js [--url opc.tcp://localhost:4840] [--user NAME] browse",
        "       node client.js [--url ...] read <item> [<item> ...]",
        "       node client.js [--url ...] watch <item> [<item> ...]",
        "       node client.js [--url ...] write <item> <value>",
        "An item is \"<group>.<tag>\" or a NodeId such as \"ns=1;s=<group>.<tag>\".",
        "With --user the password is $MARLIN_OPCUA_PASSWORD, else the first line of standard input."
    ].join("\n") + "\n");
}

const args = process.argv.slice(2);
let url = "opc.tcp://localhost:4840";
if (args[0] === "--url") {
    url = args[1];
    args.splice(0, 2);
}
let user = null;
if (args[0] === "--user") {
    user = args[1];
    args.splice(0, 2);
}
const command = args.shift();
if (!command || command === "--help" || command === "-h") {
    usage();
    process.exit(command ? 0 : 2);
}

const nodeId = (item) => (item.startsWith("ns=") ? item : "ns=1;s=" + item);

function show(value) {
    const v = value.value;
    if (v instanceof Date) return v.toISOString();
    return String(v);
}

function line(item, dv) {
    const time = dv.sourceTimestamp ? dv.sourceTimestamp.toISOString() : "-";
    return item + " = " + show(dv.value) + "  [" + dv.statusCode.name + "]  " + time;
}

// The numeric forms OPC UA knows, from the text given on the command line.
function convert(text, dataType) {
    switch (dataType) {
    case opcua.DataType.Boolean:
        if (/^(1|true|on|yes)$/i.test(text)) return true;
        if (/^(0|false|off|no)$/i.test(text)) return false;
        throw new Error("not a Boolean: " + text);
    case opcua.DataType.Float:
    case opcua.DataType.Double: {
        const n = Number(text);
        if (Number.isNaN(n)) throw new Error("not a number: " + text);
        return n;
    }
    case opcua.DataType.String:
        return text;
    default: {
        if (!/^-?\d+$/.test(text)) throw new Error("not an integer: " + text);
        return Number(text);
    }
    }
}

function readPassword() {
    if (process.env.MARLIN_OPCUA_PASSWORD !== undefined) return Promise.resolve(process.env.MARLIN_OPCUA_PASSWORD);
    if (process.stdin.isTTY) process.stderr.write("password for " + user + ": ");
    return new Promise((resolve) => {
        let text = "";
        process.stdin.setEncoding("utf8");
        const done = () => {
            process.stdin.pause();
            resolve(text.split(/\r?\n/)[0]);
        };
        process.stdin.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) done();
        });
        process.stdin.on("end", done);
    });
}

async function browseTree(session, node, out) {
    const result = await session.browse({
        nodeId: opcua.resolveNodeId(node),
        browseDirection: opcua.BrowseDirection.Forward,
        referenceTypeId: "HierarchicalReferences",
        includeSubtypes: true,
        resultMask: 63
    });
    // Tags are ns=1 variables; the folders of their names are ns=2 objects.
    for (const ref of result.references || []) {
        const id = ref.nodeId.toString();
        if (ref.nodeClass === opcua.NodeClass.Variable && id.startsWith("ns=1;")) out.push(id);
        else if (ref.nodeClass === opcua.NodeClass.Object && id.startsWith("ns=2;")) await browseTree(session, ref.nodeId, out);
    }
}

// The certificate options of a signed channel, the certificate made when
// there is none yet.
async function secureOptions() {
    const os = require("os");
    const fs = require("fs");
    const state = process.env.XDG_STATE_HOME || path.join(os.homedir(), ".local", "state");
    const folder = process.env.MARLIN_OPCUA_CLIENT_PKI || path.join(state, "marlin", "opcua-client-pki");
    const cm = new opcua.OPCUACertificateManager({ rootFolder: folder, automaticallyAcceptUnknownCertificate: true });
    await cm.initialize();
    const applicationUri = "urn:marlin-client:" + os.hostname();
    const certificateFile = path.join(folder, "own", "certs", "client.pem");
    if (!fs.existsSync(certificateFile)) {
        await cm.createSelfSignedCertificate({ applicationUri, dns: [os.hostname()], subject: "/CN=Marlin client@" +
            os.hostname() + "/O=Marlin", startDate: new Date(Date.now() - 86400000), validity: 365 * 5,
        outputFile: certificateFile });
    }
    return { clientCertificateManager: cm, certificateFile, applicationUri, applicationName: "Marlin client",
        privateKeyFile: path.join(folder, "own", "private", "private_key.pem"),
        securityMode: opcua.MessageSecurityMode.SignAndEncrypt, securityPolicy: opcua.SecurityPolicy.Basic256Sha256 };
}

async function main() {
    const client = opcua.OPCUAClient.create({
        endpointMustExist: false,
        securityMode: opcua.MessageSecurityMode.None,
        securityPolicy: opcua.SecurityPolicy.None,
        connectionStrategy: { maxRetry: 3, initialDelay: 500, maxDelay: 2000 },
        ...(user === null ? {} : await secureOptions())
    });
    await client.connect(url);
    const session = await client.createSession(user === null ? undefined : {
        type: opcua.UserTokenType.UserName,
        userName: user,
        password: await readPassword()
    });
    try {
        if (command === "browse") {
            const ids = [];
            await browseTree(session, "ObjectsFolder", ids);
            for (const id of ids) {
                const dv = await session.read({ nodeId: id, attributeId: opcua.AttributeIds.Value });
                console.log(line(id.replace(/^ns=1;s=/, ""), dv));
            }
        } else if (command === "read") {
            for (const item of args) {
                const dv = await session.read({ nodeId: nodeId(item), attributeId: opcua.AttributeIds.Value });
                console.log(line(item, dv));
            }
        } else if (command === "watch") {
            const subscription = await session.createSubscription2({
                requestedPublishingInterval: 250, requestedMaxKeepAliveCount: 20,
                requestedLifetimeCount: 100, publishingEnabled: true
            });
            for (const item of args) {
                const monitored = await subscription.monitor({ nodeId: nodeId(item), attributeId: opcua.AttributeIds.Value },
                    { samplingInterval: 0, queueSize: 10, discardOldest: true }, opcua.TimestampsToReturn.Both);
                monitored.on("changed", (dv) => console.log(line(item, dv)));
            }
            await new Promise((resolve) => process.once("SIGINT", resolve));
            await subscription.terminate();
        } else if (command === "write") {
            if (args.length !== 2) throw new Error("write takes an item and a value");
            const id = nodeId(args[0]);
            const dt = await session.read({ nodeId: id, attributeId: opcua.AttributeIds.DataType });
            if (!dt.statusCode.isGood()) throw new Error("no such item: " + args[0]);
            const dataType = dt.value.value.value;
            const status = await session.write({
                nodeId: id, attributeId: opcua.AttributeIds.Value,
                value: { value: { dataType, value: convert(args[1], dataType) } }
            });
            console.log(args[0] + " <- " + args[1] + "  [" + status.name + "]");
            if (!status.isGood()) process.exitCode = 1;
        } else {
            usage();
            process.exitCode = 2;
        }
    } finally {
        await session.close();
        await client.disconnect();
    }
}

main().catch((err) => {
    console.error("client: " + (err && err.message ? err.message : err));
    process.exit(1);
});
