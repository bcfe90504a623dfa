"use strict";
// Text from clients on its way into the log. Everything a client chooses
// (user names, application names, node ids, certificate subjects) is
// escaped, so that no control character can start a line of its own or
// hide one, and cut to a bounded length, so that no client can fill the
// log's files. Repeated refusals from one source are summarised: the first
// few are logged, the rest are counted and said once a minute.

const MAX_TEXT = 128;            // characters of a client's text kept in a line

// The text with control characters (C0, DEL, C1, the Unicode line and
// paragraph separators) and the quote and backslash escaped, cut to `max`
// characters of the original with the number of characters left out.
function clean(value, max = MAX_TEXT) {
    let text = value === undefined || value === null ? "" : String(value);
    let cut = 0;
    if (text.length > max) {
        cut = text.length - max;
        text = text.slice(0, max);
    }
    const escaped = text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029"\\]/g, (c) => {
        if (c === "\"" || c === "\\") return "\\" + c;
        if (c === "\n") return "\\n";
        if (c === "\r") return "\\r";
        if (c === "\t") return "\\t";
        return "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0");
    });
    return cut ? escaped + "...(" + cut + " more characters)" : escaped;
}

// A client's text in quotes, as log lines show names.
const quoted = (value, max) => "\"" + clean(value, max) + "\"";

// Summaries of repeated lines. report(key, level, text, what) logs the
// first `burst` lines of a key in a minute and counts the others; at the
// minute's end the count is logged once ("N more like it from <what>").
// Keys are bounded: past `maxKeys` new sources are counted together.
class Summary {
    constructor(write, { periodMs = 60000, maxKeys = 1000, burst = 5 } = {}) {
        this.write = write;          // (level, text) => void
        this.periodMs = periodMs;
        this.maxKeys = maxKeys;
        this.burst = burst;
        this.keys = new Map();       // key -> { level, what, count }
        this.timer = null;
    }

    report(key, level, text, what) {
        let entry = this.keys.get(key);
        if (!entry && this.keys.size >= this.maxKeys) {
            key = "*";
            entry = this.keys.get(key);
            what = "other sources";
        }
        if (entry && entry.logged >= this.burst) {
            ++entry.count;
            return;
        }
        if (entry) {
            ++entry.logged;
        } else {
            this.keys.set(key, { level, what: what || key, count: 0, logged: 1 });
        }
        this.write(level, text);
        if (!this.timer) {
            this.timer = setTimeout(() => this.flush(), this.periodMs);
            this.timer.unref();
        }
    }

    flush() {
        this.timer = null;
        for (const [, entry] of this.keys) {
            if (entry.count > 0) {
                this.write(entry.level, entry.count + " more like it from " + entry.what + " in the last minute");
            }
        }
        this.keys.clear();
    }
}

module.exports = { clean, quoted, Summary, MAX_TEXT };
