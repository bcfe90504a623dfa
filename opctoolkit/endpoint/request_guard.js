"use strict";
// An exception that escapes node-opcua's handling of a client's request
// must not end the endpoint (and every other client's session with it).
// Each request runs in an async context that names its session and its
// request; an exception or rejected promise that carries such a context is
// logged with them, the request is answered BadInternalError when it can
// be, and the endpoint goes on. Anything else leaves the endpoint's state
// unknown: onFatal ends the process and the toolkit's supervisor starts a
// new one.
const { AsyncLocalStorage } = require("async_hooks");

const context = new AsyncLocalStorage();

// Returns caught(err): true when err came from a request and is handled.
function install(server, opcua, describe, onRequestError) {
    const handle = server.on_request;
    server.on_request = function (message, channel) {
        const ctx = { message, channel, answered: false };
        return context.run(ctx, () => handle.call(this, message, channel));
    };

    const answer = (ctx) => {
        if (!ctx || ctx.answered) return;
        ctx.answered = true;
        try {
            const fault = new opcua.ServiceFault({
                responseHeader: { serviceResult: opcua.StatusCodes.BadInternalError }
            });
            ctx.channel.send_response("MSG", fault, ctx.message);
        } catch (err) {
            // the channel is gone: nothing to answer
        }
    };
    return (err) => {
        const ctx = context.getStore();
        if (!ctx || !ctx.message) return false;
        onRequestError(describe(ctx.message, ctx.channel), err);
        answer(ctx);
        return true;
    };
}

// Node.js describes an event emitter in its warning past its listener
// limit; node-opcua's variables allow 5000 (one per monitored item) and
// their description throws, from inside the request that adds one more.
// The description falls back to the node's id.
function hardenVariableInspect() {
    const util = require("util");
    const { UAVariableImpl } = require("node-opcua-address-space/dist/impl/ua_variable_impl.js");
    const proto = UAVariableImpl.prototype;
    const describe = proto[util.inspect.custom];
    if (typeof describe !== "function" || describe.marlinSafe) return;
    const safe = function (...args) {
        try {
            return describe.apply(this, args);
        } catch (err) {
            return "UAVariable " + (this.nodeId ? this.nodeId.toString() : "?");
        }
    };
    safe.marlinSafe = true;
    proto[util.inspect.custom] = safe;
}

module.exports = { install, hardenVariableInspect };
