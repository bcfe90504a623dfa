"use strict";
// The trust list read again whenever its folders change. The certificate
// manager follows its folders itself, file by file, but a trusted file
// overwritten in place (`cp renewed.pem trusted/certs/client.pem`) reaches
// it first truncated: it reads an empty file, fails, and may never see the
// content that follows, so the renewed certificate stays refused. Here a
// change in trusted/ or issuers/ waits until the folders have been quiet for
// a moment and then has the manager read its whole PKI anew.

const fs = require("fs");
const path = require("path");

const kQuietMs = 300;

// [event loop] Watches the PKI's trust folders of manager; onError(text) is
// told when a reload fails. Returns a function that stops watching.
function watchTrustList(manager, pki, onError) {
    const folders = ["trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl"].map((f) => path.join(pki, f));
    let timer = null;
    let reloading = false;
    let again = false;
    const reload = () => {
        timer = null;
        if (reloading) {
            again = true;
            return;
        }
        reloading = true;
        manager.reloadCertificates().catch((err) => onError(String(err && err.message ? err.message : err))).finally(() => {
            reloading = false;
            if (again) {
                again = false;
                schedule();
            }
        });
    };
    const schedule = () => {
        if (timer) clearTimeout(timer);
        timer = setTimeout(reload, kQuietMs);
        timer.unref();
    };
    const watchers = [];
    for (const folder of folders) {
        try {
            const w = fs.watch(folder, { persistent: false }, schedule);
            w.on("error", () => {});
            watchers.push(w);
        } catch (err) {
            // A folder the manager has not made: nothing there to follow.
        }
    }
    return () => {
        if (timer) clearTimeout(timer);
        for (const w of watchers) w.close();
    };
}

module.exports = { watchTrustList };
