"use strict";
// Salted password hashes of the settings file's user lines, in the form
//
//   $scrypt$ln=L,r=R,p=P$SALT$KEY
//
// scrypt (node's crypto) with cost N = 2^L, block size R and parallelism P;
// SALT and KEY in base64. The toolkit's settings reader checks the same form
// (endpoint_settings.cpp) and refuses anything else, the old unsalted
// SHA-256 hex included.
const crypto = require("crypto");

const DEFAULTS = { ln: 14, r: 8, p: 1, saltBytes: 16, keyBytes: 32 };

// The parts of a hash, or null when it is not of the form.
function parse(hash) {
    const m = /^\$scrypt\$ln=(\d+),r=(\d+),p=(\d+)\$([A-Za-z0-9+/]+={0,2})\$([A-Za-z0-9+/]+={0,2})$/.exec(String(hash));
    if (!m) return null;
    const ln = Number(m[1]), r = Number(m[2]), p = Number(m[3]);
    const salt = Buffer.from(m[4], "base64"), key = Buffer.from(m[5], "base64");
    if (ln < 10 || ln > 20 || r < 1 || r > 32 || p < 1 || p > 16 || 128 * r * 2 ** ln > 64 * 1024 * 1024) return null;
    if (salt.length < 16 || key.length < 32 || key.length > 64) return null;
    return { ln, r, p, salt, key };
}

function options(h) {
    const N = 2 ** h.ln;
    return { N, r: h.r, p: h.p, maxmem: 128 * h.r * N * 2 };
}

function b64(buf) {
    return buf.toString("base64").replace(/=+$/, "");
}

// A new hash of the password, with a fresh salt.
function make(password, params) {
    const h = Object.assign({}, DEFAULTS, params || {});
    const salt = crypto.randomBytes(h.saltBytes);
    const key = crypto.scryptSync(String(password).normalize("NFC"), salt, h.keyBytes, options(h));
    return "$scrypt$ln=" + h.ln + ",r=" + h.r + ",p=" + h.p + "$" + b64(salt) + "$" + b64(key);
}

// A hash that matches no password, for user names that are not known:
// checking a password against it costs what a real check costs.
let decoy = null;

// Checks the password against the hash without blocking the event loop;
// callback(ok). A hash that does not parse never matches.
function verify(password, hash, callback) {
    let h = hash === null ? null : parse(hash);
    const real = h !== null;
    if (!real) {
        if (!decoy) decoy = parse(make(crypto.randomBytes(16).toString("hex")));
        h = decoy;
    }
    crypto.scrypt(String(password).normalize("NFC"), h.salt, h.key.length, options(h), (err, key) => {
        callback(!err && real && crypto.timingSafeEqual(key, h.key));
    });
}

module.exports = { parse, make, verify, DEFAULTS };
