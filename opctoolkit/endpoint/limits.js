"use strict";
// What one client may ask of the endpoint. Every figure comes from the
// settings file (the toolkit checks its range and sends it with the
// settings); past a limit the client gets the OPC UA Bad code for it
// (BadTooManyOperations, BadTooManyMonitoredItems, BadTooManySessions),
// never a crash and never a stall of the others.

// The defaults, as the toolkit's settings reader has them (a settings
// message without one of them, from an older toolkit, gets these).
const DEFAULTS = {
    maxMonitoredItemsPerSubscription: 5000,
    maxMonitoredItemsPerSession: 10000,
    maxNodesPerRead: 10000,
    maxNodesPerWrite: 1000,
    maxNodesPerBrowse: 1000,
    maxNodesPerTranslate: 1000,
    maxReferencesPerNode: 1000,
    maxSessionsPerConnection: 10,
    anonymousSessionsPercent: 80,
    maxMessageKiB: 4096
};

function limitsOf(settings) {
    const out = {};
    for (const key of Object.keys(DEFAULTS)) {
        const v = settings[key];
        out[key] = Number.isInteger(v) && v > 0 ? v : DEFAULTS[key];
    }
    return out;
}

// The server's advertised capabilities and operation limits.
function capabilities(settings, limits) {
    return {
        maxSessions: settings.maxSessions,
        maxSubscriptionsPerSession: settings.maxSubscriptionsPerSession,
        maxSubscriptions: settings.maxSessions * settings.maxSubscriptionsPerSession,
        maxMonitoredItemsPerSubscription: limits.maxMonitoredItemsPerSubscription,
        maxMonitoredItems: settings.maxSessions * limits.maxMonitoredItemsPerSession,
        maxBrowseContinuationPoints: 10,
        operationLimits: {
            maxNodesPerRead: limits.maxNodesPerRead,
            maxNodesPerWrite: limits.maxNodesPerWrite,
            maxNodesPerBrowse: limits.maxNodesPerBrowse,
            maxNodesPerTranslateBrowsePathsToNodeIds: limits.maxNodesPerTranslate,
            maxNodesPerRegisterNodes: limits.maxNodesPerRead,
            maxNodesPerMethodCall: 100,
            maxNodesPerHistoryReadData: 1,
            maxNodesPerHistoryReadEvents: 1,
            maxMonitoredItemsPerCall: limits.maxMonitoredItemsPerSession
        }
    };
}

// The largest message either way, and its chunks, whatever the client's
// HEL asks for.
function transportSettings(limits) {
    const maxMessageSize = limits.maxMessageKiB * 1024;
    return {
        adjustTransportLimits: (hello) => {
            const buffer = (n) => Math.min(64 * 1024, Math.max(8192, n || 64 * 1024));
            const receiveBufferSize = buffer(hello.receiveBufferSize);
            const sendBufferSize = buffer(hello.sendBufferSize);
            const size = hello.maxMessageSize ? Math.min(hello.maxMessageSize, maxMessageSize) : maxMessageSize;
            return {
                receiveBufferSize,
                sendBufferSize,
                maxMessageSize: size,
                maxChunkCount: Math.ceil(size / Math.min(receiveBufferSize, sendBufferSize)) + 1
            };
        }
    };
}

function monitoredItemsOf(session) {
    let n = 0;
    const subscriptions = session.publishEngine ? session.publishEngine.subscriptions : [];
    for (const s of subscriptions || []) n += s.monitoredItemCount || 0;
    return n;
}

// Installs the checks node-opcua has no option for:
// - monitored items per session (node-opcua counts per subscription and
//   for the whole server only);
// - references per node of a browse (a client asking for "all" gets at
//   most the limit and a continuation point);
// - sessions per connection, and the share of max_sessions anonymous
//   sessions may take, so that a user can always log in.
// refuse(kind, channel, session, text) logs a refusal; countAnonymous()
// gives the anonymous sessions activated.
function install(server, opcua, settings, limits, refuse, countAnonymous) {
    const { StatusCodes, ServiceFault, AnonymousIdentityToken, UserNameIdentityToken } = opcua;
    const fault = (channel, message, status) =>
        channel.send_response("MSG", new ServiceFault({ responseHeader: { serviceResult: status } }), message);
    const wrap = (name, check) => {
        const original = server[name];
        server[name] = function (message, channel) {
            let refused = null;
            try {
                refused = check(message, channel);
            } catch (err) {
                refused = null;
            }
            if (refused) {
                fault(channel, message, refused);
                return undefined;
            }
            return original.call(this, message, channel);
        };
    };

    wrap("_on_CreateMonitoredItemsRequest", (message, channel) => {
        const session = message.session;
        const items = (message.request.itemsToCreate || []).length;
        if (!session || items > limits.maxMonitoredItemsPerSession) return null; // node-opcua answers
        const held = monitoredItemsOf(session);
        if (held + items <= limits.maxMonitoredItemsPerSession) return null;
        refuse("monitored-items", channel, session, (held + items) + " monitored items in one session, more than " +
            limits.maxMonitoredItemsPerSession);
        return StatusCodes.BadTooManyMonitoredItems;
    });

    const clampReferences = (message) => {
        const request = message.request;
        const asked = request.requestedMaxReferencesPerNode;
        if (!(asked > 0) || asked > limits.maxReferencesPerNode) request.requestedMaxReferencesPerNode = limits.maxReferencesPerNode;
        return null;
    };
    wrap("_on_BrowseRequest", clampReferences);

    wrap("_on_CreateSessionRequest", (message, channel) => {
        const open = Object.keys(channel.sessionTokens || {}).length;
        if (open < limits.maxSessionsPerConnection) return null;
        refuse("sessions", channel, null, "a connection asked for more than " + limits.maxSessionsPerConnection + " sessions");
        return StatusCodes.BadTooManySessions;
    });

    const anonymousMax = Math.max(1, Math.floor(settings.maxSessions * limits.anonymousSessionsPercent / 100));
    wrap("_on_ActivateSessionRequest", (message, channel) => {
        const token = message.request.userIdentityToken;
        const anonymous = !token || token instanceof AnonymousIdentityToken ||
            !(token instanceof UserNameIdentityToken || token.constructor.name === "X509IdentityToken" ||
              token.constructor.name === "IssuedIdentityToken");
        if (!anonymous) return null;
        const session = server.getSession(message.request.requestHeader.authenticationToken);
        if (!session || session.marlinId) return null;   // unknown (node-opcua answers) or already counted
        if (countAnonymous() < anonymousMax) return null;
        refuse("anonymous-sessions", channel, session, "anonymous sessions are at their limit of " + anonymousMax +
            " (" + limits.anonymousSessionsPercent + " % of max_sessions)");
        return StatusCodes.BadTooManySessions;
    });
}

module.exports = { DEFAULTS, limitsOf, capabilities, transportSettings, install };
