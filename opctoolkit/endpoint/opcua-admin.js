"use strict";
// Administration of the Marlin OPC UA endpoint's security: user lines for
// the settings file and the trust of client certificates. Installed beside
// the endpoint (opcua-endpoint/opcua-admin.js); in the source tree it is
// opctoolkit/endpoint/opcua-admin.js.
//
//   node opcua-admin.js user NAME             asks for a password (twice on a terminal,
//                                             else the first line of standard input) and
//                                             prints the settings line "user = NAME:<hash>"
//   node opcua-admin.js [FOLDER] list         the client certificates: rejected and trusted
//   node opcua-admin.js [FOLDER] trust ID     trusts a rejected certificate (ID: its thumbprint,
//                                             or the start of it) or a certificate file (.pem/.der)
//   node opcua-admin.js [FOLDER] untrust ID   moves a trusted certificate back to rejected/
//   node opcua-admin.js [FOLDER] server       the server's own certificate, to compare on a client
//
// FOLDER chooses the PKI folder: "--pki DIR", or "--settings FILE" (its pki
// line). Without either: the pki line of the settings file in use
// ($MARLIN_OPCUA_SETTINGS, else opcua-endpoint.conf in the program's folder
// when this script is the installed one), else the default the endpoint uses:
// $STATE_DIRECTORY/opcua-pki, $XDG_STATE_HOME/marlin/opcua-pki or
// ~/.local/state/marlin/opcua-pki of the user running this command (run it as
// the user the program runs as, or give the folder).
//
// A running endpoint notices a trusted or untrusted certificate at once; no
// restart is needed. Exit status 0 done, 1 failed, 2 usage.
const crypto = require("crypto");
const fs = require("fs");
const os = require("os");
const path = require("path");
const passwords = require("./passwords.js");

function usage(code) {
    process.stdout.write([
        "usage: node opcua-admin.js user NAME",
        "       node opcua-admin.js [--pki DIR | --settings FILE] list",
        "       node opcua-admin.js [--pki DIR | --settings FILE] trust THUMBPRINT|FILE",
        "       node opcua-admin.js [--pki DIR | --settings FILE] untrust THUMBPRINT",
        "       node opcua-admin.js [--pki DIR | --settings FILE] server"
    ].join("\n") + "\n");
    process.exit(code);
}

function fail(text) {
    process.stderr.write("opcua-admin: " + text + "\n");
    process.exit(1);
}

// ---- the PKI folder ------------------------------------------------------

function pkiOfSettings(file) {
    let text;
    try {
        text = fs.readFileSync(file, "utf8");
    } catch (err) {
        if (err.code === "ENOENT") return null;
        fail("the settings file " + file + " cannot be read: " + err.message);
    }
    for (const line of text.split("\n")) {
        const m = /^\s*pki\s*=\s*(.*?)\s*$/i.exec(line);
        if (m && m[1]) return m[1];
    }
    return null;
}

// As DefaultPkiDir() of the toolkit (endpoint_settings.cpp).
function defaultPki() {
    const state = (process.env.STATE_DIRECTORY || "").split(":")[0];
    if (state.startsWith("/")) return path.join(state, "opcua-pki");
    const xdg = process.env.XDG_STATE_HOME || "";
    if (xdg.startsWith("/")) return path.join(xdg, "marlin", "opcua-pki");
    const home = process.env.HOME && process.env.HOME.startsWith("/") ? process.env.HOME : os.homedir();
    return path.join(home, ".local", "state", "marlin", "opcua-pki");
}

function choosePki(options) {
    if (options.pki) return path.resolve(options.pki);
    const settings = options.settings || process.env.MARLIN_OPCUA_SETTINGS ||
        (path.basename(__dirname) === "opcua-endpoint" ? path.join(__dirname, "..", "opcua-endpoint.conf") : null);
    const named = settings ? pkiOfSettings(settings) : null;
    return named || defaultPki();
}

// ---- certificates --------------------------------------------------------

// The DER certificates of a file (PEM or DER).
function readCertificates(file) {
    const bytes = fs.readFileSync(file);
    const text = bytes.toString("latin1");
    if (!text.includes("-----BEGIN CERTIFICATE-----")) return [bytes];
    const found = [];
    const re = /-----BEGIN CERTIFICATE-----([\s\S]*?)-----END CERTIFICATE-----/g;
    let m;
    while ((m = re.exec(text))) found.push(Buffer.from(m[1].replace(/\s+/g, ""), "base64"));
    return found;
}

const thumbprint = (der) => crypto.createHash("sha1").update(der).digest("hex");

function describe(der) {
    try {
        const x = new crypto.X509Certificate(der);
        const cn = (/CN=([^\n]*)/.exec(x.subject) || [])[1] || x.subject.replace(/\n/g, ", ");
        const uri = ((x.subjectAltName || "").match(/URI:([^,\s]+)/) || [])[1] || "";
        const now = Date.now();
        const from = new Date(x.validFrom), to = new Date(x.validTo);
        const state = now < from.getTime() ? "  NOT YET VALID" : now >= to.getTime() ? "  EXPIRED" : "";
        return { cn, uri, text: cn + (uri ? "  " + uri : "") + "  valid " + from.toISOString().slice(0, 10) +
            " to " + to.toISOString().slice(0, 10) + state };
    } catch (err) {
        return { cn: "", uri: "", text: "(not a certificate: " + err.message + ")" };
    }
}

// Every certificate file of a folder: { file, der, thumbprint }.
function certificatesIn(folder) {
    let names;
    try {
        names = fs.readdirSync(folder);
    } catch (err) {
        if (err.code === "ENOENT") return [];
        fail(folder + " cannot be read: " + err.message);
    }
    const list = [];
    for (const name of names.sort()) {
        if (!/\.(pem|der|crt|cer)$/i.test(name)) continue;
        const file = path.join(folder, name);
        try {
            const der = readCertificates(file)[0];
            if (der) list.push({ file, der, thumbprint: thumbprint(der) });
        } catch (err) {
            process.stderr.write("opcua-admin: " + file + " skipped: " + err.message + "\n");
        }
    }
    return list;
}

function findOne(list, id, where) {
    const wanted = id.toLowerCase().replace(/[^0-9a-f]/g, "");
    if (wanted.length < 6) fail("give at least 6 hex digits of the thumbprint");
    const matches = list.filter((c) => c.thumbprint.startsWith(wanted));
    if (matches.length === 0) fail("no certificate " + id + " in " + where);
    if (matches.length > 1) fail(id + " matches " + matches.length + " certificates in " + where + "; give more digits");
    return matches[0];
}

function toPem(der) {
    return "-----BEGIN CERTIFICATE-----\n" + der.toString("base64").replace(/.{1,64}/g, "$&\n") +
        "-----END CERTIFICATE-----\n";
}

function safeName(der) {
    return describe(der).cn.replace(/[\x00-\x1F<>:"/\\|?*]/g, "_") + "[" + thumbprint(der) + "].pem";
}

function folders(pki) {
    return { rejected: path.join(pki, "rejected"), trusted: path.join(pki, "trusted", "certs") };
}

function list(pki) {
    const f = folders(pki);
    process.stdout.write("PKI folder " + pki + "\n");
    for (const [state, folder] of [["rejected", f.rejected], ["trusted", f.trusted]]) {
        for (const c of certificatesIn(folder)) {
            process.stdout.write(state.padEnd(9) + c.thumbprint + "  " + describe(c.der).text + "\n");
        }
    }
}

function trust(pki, id) {
    const f = folders(pki);
    fs.mkdirSync(f.trusted, { recursive: true });
    if (fs.existsSync(id) && fs.statSync(id).isFile()) {
        const der = readCertificates(id)[0];
        if (!der) fail(id + " holds no certificate");
        const already = certificatesIn(f.trusted).find((c) => c.thumbprint === thumbprint(der));
        if (already) {
            process.stdout.write("already trusted: " + thumbprint(der) + "  " + describe(der).text + "\n");
            return;
        }
        for (const c of certificatesIn(f.rejected)) if (c.thumbprint === thumbprint(der)) fs.unlinkSync(c.file);
        fs.writeFileSync(path.join(f.trusted, safeName(der)), toPem(der));
        process.stdout.write("trusted " + thumbprint(der) + "  " + describe(der).text + "\n");
        return;
    }
    const c = findOne(certificatesIn(f.rejected), id, f.rejected);
    fs.renameSync(c.file, path.join(f.trusted, path.basename(c.file)));
    process.stdout.write("trusted " + c.thumbprint + "  " + describe(c.der).text + "\n");
}

function untrust(pki, id) {
    const f = folders(pki);
    const c = findOne(certificatesIn(f.trusted), id, f.trusted);
    fs.mkdirSync(f.rejected, { recursive: true });
    fs.renameSync(c.file, path.join(f.rejected, path.basename(c.file)));
    process.stdout.write("untrusted " + c.thumbprint + "  " + describe(c.der).text + "\n");
}

function server(pki) {
    const file = path.join(pki, "own", "certs", "certificate.pem");
    if (!fs.existsSync(file)) fail("no server certificate in " + file + " yet (the endpoint makes it when it starts)");
    const der = readCertificates(file)[0];
    process.stdout.write(thumbprint(der) + "  " + describe(der).text + "\n" + file + "\n");
}

// ---- passwords -----------------------------------------------------------

function readPassword(callback) {
    if (!process.stdin.isTTY) {
        let data = "";
        process.stdin.setEncoding("utf8");
        process.stdin.on("data", (d) => { data += d; });
        process.stdin.on("end", () => callback(data.split(/\r?\n/)[0]));
        return;
    }
    const ask = (prompt, done) => {
        process.stderr.write(prompt);
        process.stdin.setRawMode(true);
        process.stdin.resume();
        let text = "";
        const onData = (chunk) => {
            for (const ch of chunk.toString("utf8")) {
                if (ch === "\r" || ch === "\n") {
                    process.stdin.setRawMode(false);
                    process.stdin.pause();
                    process.stdin.removeListener("data", onData);
                    process.stderr.write("\n");
                    done(text);
                    return;
                }
                if (ch === "\u0003") process.exit(130);
                if (ch === "\u007f") text = text.slice(0, -1);
                else text += ch;
            }
        };
        process.stdin.on("data", onData);
    };
    ask("password: ", (first) => ask("again: ", (second) => {
        if (first !== second) fail("the passwords differ");
        callback(first);
    }));
}

function user(name) {
    if (!name || name.includes(":") || /\s/.test(name)) fail("a user name has no colon and no blanks");
    readPassword((password) => {
        if (!password) fail("an empty password is not taken");
        process.stdout.write("user = " + name + ":" + passwords.make(password) + "\n");
    });
}

// ---- main ----------------------------------------------------------------

const args = process.argv.slice(2);
const options = {};
while (args[0] === "--pki" || args[0] === "--settings") {
    if (args.length < 2) usage(2);
    options[args[0].slice(2)] = args[1];
    args.splice(0, 2);
}
const command = args.shift();
if (command === "--help" || command === "-h") usage(0);
if (command === "user" && args.length === 1) user(args[0]);
else if (command === "list" && args.length === 0) list(choosePki(options));
else if (command === "trust" && args.length === 1) trust(choosePki(options), args[0]);
else if (command === "untrust" && args.length === 1) untrust(choosePki(options), args[0]);
else if (command === "server" && args.length === 0) server(choosePki(options));
else usage(2);
