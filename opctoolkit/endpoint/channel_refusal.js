"use strict";
// A client certificate refused when a secure channel opens is answered on
// the transport itself: an ERR message (the bytes "ERRF", the message's
// size, the status code and a short reason) and then the connection is
// closed. node-opcua answers with a ServiceFault secured for the refused
// certificate instead, which other stacks cannot read (they report a
// decoding error, not the refusal). The hook is the channel's own
// checkCertificate, which node-opcua calls for the OpenSecureChannel's
// sender certificate: on a refusal it sends the ERR message, closes the
// socket and never answers node-opcua, so nothing else is sent.

// The status a refused client is told: the reason when it is one the
// client can act on without learning about the server's trust list
// (expired, not allowed for this use), else BadSecurityChecksFailed.
function toldStatus(StatusCodes, status) {
    const kept = [StatusCodes.BadCertificateTimeInvalid, StatusCodes.BadCertificateUseNotAllowed,
        StatusCodes.BadCertificateRevocationUnknown, StatusCodes.BadCertificateIssuerRevocationUnknown];
    return kept.some((s) => s.equals(status)) ? status : StatusCodes.BadSecurityChecksFailed;
}

// The ERR message: "ERR", "F", size, status code, reason (a length and UTF-8).
function errMessage(code, reason) {
    const text = Buffer.from(reason, "utf8");
    const b = Buffer.alloc(16 + text.length);
    b.write("ERRF", 0, "ascii");
    b.writeUInt32LE(b.length, 4);
    b.writeUInt32LE(code >>> 0, 8);
    b.writeInt32LE(text.length, 12);
    text.copy(b, 16);
    return b;
}

// How long the socket stays open after the ERR message, so that the
// client reads it before the connection goes.
const CLOSE_AFTER_MS = 200;

function install(opcua) {
    const { ServerSecureChannelLayer } = require("node-opcua-secure-channel");
    const { StatusCodes } = opcua;
    const proto = ServerSecureChannelLayer.prototype;
    if (proto.marlinRefusalHook) return;
    proto.marlinRefusalHook = true;

    const init = proto.init;
    proto.init = function (socket, callback) {
        this.marlinSocket = socket;
        return init.call(this, socket, callback);
    };
    const check = proto.checkCertificate;
    proto.checkCertificate = async function (certificate) {
        const status = await check.call(this, certificate);
        const socket = this.marlinSocket;
        if (!certificate || !status || status.isGood() || !socket || socket.destroyed) return status;
        const told = toldStatus(StatusCodes, status);
        socket.write(errMessage(told.value, told.name));
        socket.end();
        setTimeout(() => socket.destroy(), CLOSE_AFTER_MS).unref();
        return new Promise(() => {});   // node-opcua sends nothing more; the closed socket ends the channel
    };
}

module.exports = { install, errMessage, toldStatus };
