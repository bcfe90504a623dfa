"use strict";
// The whole path from an instrument to an OPC UA client, through the real
// program: a simulated Sokol (instrument-sim) on a pseudo-terminal, Marlin
// unattended in a program folder of its own (its own runtime and state
// folders, endpoint on a free port) serving one tag linked to the Sokol's
// channel 0, and a node-opcua client subscribed to that tag (publishing
// interval 100 ms, sampling on change). The simulator's register is set
// through its standard input at known times, spread at random over the
// program's poll cycles and ticks; each sample is the time from the `set` to
// the client's notification of that value.
//
// Per configuration (an unpaced pseudo-terminal, and the simulator pacing the
// line at 9600 and 115200 baud) it prints the latency's median, p90 and max,
// the Sokol's poll cycle (from the simulator's request count), the processor
// time per second of the program (and of its GUI thread, which publishes) and
// of its endpoint process over the sampling, and the load average. Prints figures; judges nothing.
//
//   node bench/latency/ua_latency_bench.js [build dir] [samples per configuration] [configuration...]
//   (defaults: build, 60, unpaced 9600 115200)
const { spawn, execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const net = require("net");

const source = path.resolve(__dirname, "..", "..");
const build = path.resolve(process.argv[2] || path.join(source, "build"));
const samples = Number(process.argv[3] || 60);
const configs = process.argv.length > 4 ? process.argv.slice(4) : ["unpaced", "9600", "115200"];
const opcua = require(path.join(source, "opctoolkit", "endpoint", "node_modules", "node-opcua"));

const COM = 7;
const GROUP = "Сокол";
const TAG = "0_IN1";
const CLK_TCK = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
    return new Promise((resolve, reject) => {
        const srv = net.createServer();
        srv.listen(0, "127.0.0.1", () => {
            const { port } = srv.address();
            srv.close(() => resolve(port));
        });
        srv.on("error", reject);
    });
}

// utime + stime of a process (or of one thread: "pid/task/tid"), in ms; 0
// when it is gone.
function cpuMs(pid) {
    try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLK_TCK;
    } catch (err) {
        return 0;
    }
}

// The children of every thread of a process (the endpoint is started by one
// of the program's threads).
function childrenOf(pid) {
    const all = [];
    try {
        for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
            const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
            if (text) all.push(...text.split(/\s+/).map(Number));
        }
    } catch (err) { /* gone */ }
    return all;
}

function waitForText(file, text, ms) {
    const end = Date.now() + ms;
    return new Promise((resolve, reject) => {
        const look = () => {
            let body = "";
            try {
                body = fs.readFileSync(file, "utf8");
            } catch (err) { /* not yet there */ }
            if (body.includes(text)) return resolve();
            if (Date.now() > end) return reject(new Error(`"${text}" not in ${file} within ${ms} ms`));
            setTimeout(look, 50);
        };
        look();
    });
}

function stats(xs) {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
}

// The simulator: its standard input takes commands, each answered by a line.
class Simulator {
    constructor(args) {
        this.proc = spawn(path.join(build, "bin", "instrument-sim"), args, { stdio: ["pipe", "pipe", "inherit"] });
        this.lines = [];
        this.waiters = [];
        let rest = "";
        this.proc.stdout.on("data", (chunk) => {
            rest += chunk.toString("utf8");
            let nl;
            while ((nl = rest.indexOf("\n")) >= 0) {
                const line = rest.slice(0, nl);
                rest = rest.slice(nl + 1);
                const w = this.waiters.shift();
                if (w) w(line);
                else this.lines.push(line);
            }
        });
    }
    nextLine() {
        if (this.lines.length) return Promise.resolve(this.lines.shift());
        return new Promise((resolve) => this.waiters.push(resolve));
    }
    command(text) {
        this.proc.stdin.write(text + "\n");
        return this.nextLine();
    }
    // The requests the Sokol at 1 has answered so far.
    async requests() {
        this.proc.stdin.write("list\n");
        const line = await this.nextLine();
        const m = /requests?\D*(\d+)/i.exec(line) || /(\d+)\s*req/i.exec(line);
        return m ? Number(m[1]) : NaN;
    }
}

async function runConfiguration(name) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "marlin-latency-"));
    fs.copyFileSync(path.join(build, "bin", "marlin"), path.join(dir, "marlin"));
    fs.chmodSync(path.join(dir, "marlin"), 0o755);
    fs.symlinkSync(path.join(build, "bin", "Plugs"), path.join(dir, "Plugs"));
    for (const d of ["ports", "run", "state"]) fs.mkdirSync(path.join(dir, d), { mode: 0o700 });
    const port = await freePort();
    const baud = name === "unpaced" ? 9600 : Number(name);
    fs.writeFileSync(path.join(dir, "opcua-endpoint.conf"),
        `port = ${port}\nsecurity = None\npki = ${path.join(dir, "pki")}\n`);
    fs.writeFileSync(path.join(dir, "cfg.xml"), `<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<FILE NAME="Zem_OPS.cfg">
    <PRM_Elem SYSTTIME="0" LOCALTIME="1" />
    <PORTS_Elem>
        <PortElem NUM="${COM}" SPEED="${baud}" PARITY="0" STOP="0" WAITTIME="300" PROTTYPE="0">
            <ModElem DLL="sokol_drv.so" NAME="Sokol [1]" ADDR="1" />
        </PortElem>
    </PORTS_Elem>
    <TAGS_Elem>
        <OPC_Group_Elem GROUP_NAME="${GROUP}">
            <OPS_TagElem NAME="${TAG}" Source_is="1" Port="0" Device="0" NumInDev="8" />
        </OPC_Group_Elem>
    </TAGS_Elem>
</FILE>
`);

    const simArgs = ["--link", path.join(dir, "ports", "COM" + COM), "--protocol", "modbus"];
    if (name !== "unpaced") simArgs.push("--paced", "--baud", String(baud));
    simArgs.push("sokol:1");
    const sim = new Simulator(simArgs);
    await sim.nextLine();  // the pseudo-terminal's path
    await sim.command("set 1 ir 0 1");

    const log = path.join(dir, "marlin.log");
    const env = { ...process.env, XDG_RUNTIME_DIR: path.join(dir, "run"), XDG_STATE_HOME: path.join(dir, "state"),
        MARLIN_OPCUA_SETTINGS: path.join(dir, "opcua-endpoint.conf"), MARLIN_LOG_DIR: dir,
        MARLIN_OPC_REGISTRY: path.join(dir, "registry"), QT_QPA_PLATFORM: "offscreen" };
    const out = fs.openSync(log, "w");
    const marlin = spawn(path.join(dir, "marlin"), ["--unattended", "--config", path.join(dir, "cfg.xml")],
        { env, stdio: ["ignore", out, out] });
    let client = null;
    try {
        await waitForText(log, "обслуживание начато", 180000);
        client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 30 } });
        await client.connect(`opc.tcp://127.0.0.1:${port}`);
        const session = await client.createSession();
        const subscription = await session.createSubscription2({ requestedPublishingInterval: 100,
            requestedMaxKeepAliveCount: 20, requestedLifetimeCount: 100, publishingEnabled: true });
        const item = await subscription.monitor({ nodeId: `ns=1;s=${GROUP}.${TAG}`, attributeId: opcua.AttributeIds.Value },
            { samplingInterval: 0, queueSize: 100, discardOldest: true }, opcua.TimestampsToReturn.Both);
        let expected = null;
        item.on("changed", (dv) => {
            if (expected && dv.value && dv.value.value === expected.value) expected.done(performance.now());
        });
        await sleep(3000);  // settled

        const endpoint = childrenOf(marlin.pid)[0];
        const requests0 = await sim.requests();
        // The program's main thread is its GUI thread, which makes every publishing pass.
        const gui = `${marlin.pid}/task/${marlin.pid}`;
        const cpu0 = cpuMs(marlin.pid), gui0 = cpuMs(gui), ep0 = endpoint ? cpuMs(endpoint) : 0;
        const wall0 = performance.now();
        const load0 = os.loadavg()[0];
        const latencies = [];
        let missed = 0;
        for (let i = 0; i < samples; ++i) {
            await sleep(100 + Math.random() * 600);
            const value = 100 + (i % 60000);
            const got = new Promise((resolve) => {
                expected = { value, done: resolve };
                setTimeout(() => resolve(null), 5000);
            });
            const t0 = performance.now();
            sim.proc.stdin.write(`set 1 ir 0 ${value}\n`);
            const at = await got;
            sim.lines.length = 0;
            expected = null;
            if (at === null) ++missed;
            else latencies.push(at - t0);
        }
        const wallS = (performance.now() - wall0) / 1000;
        const guiCpu = (cpuMs(gui) - gui0) / wallS;
        const cpu = (cpuMs(marlin.pid) - cpu0) / wallS, ep = endpoint ? (cpuMs(endpoint) - ep0) / wallS : NaN;
        const requests1 = await sim.requests();
        // Sokol's poll cycle is two exchanges (its channels and its wire-break flags).
        const cycleMs = (2 * wallS * 1000) / (requests1 - requests0);
        const s = stats(latencies);
        console.log(`${name.padEnd(8)} poll cycle ${cycleMs.toFixed(1)} ms; latency over ${latencies.length} samples` +
            `${missed ? ` (${missed} missed)` : ""}: median ${s.median.toFixed(0)} ms, p90 ${s.p90.toFixed(0)} ms, ` +
            `max ${s.max.toFixed(0)} ms; processor time per second: program ${cpu.toFixed(1)} ms (its GUI thread ` +
            `${guiCpu.toFixed(1)} ms), endpoint ` +
            `${ep.toFixed(1)} ms; load ${load0.toFixed(2)} -> ${os.loadavg()[0].toFixed(2)}`);
        await session.close();
    } finally {
        if (client) await client.disconnect().catch(() => {});
        marlin.kill("SIGTERM");
        await new Promise((r) => (marlin.exitCode !== null ? r() : marlin.on("exit", r)));
        sim.proc.kill("SIGTERM");
        fs.closeSync(out);
        if (!process.env.KEEP) fs.rmSync(dir, { recursive: true, force: true });
    }
}

(async () => {
    console.log(`instrument to OPC UA client, ${samples} samples per configuration; ${os.cpus().length} processors`);
    for (const c of configs) await runConfiguration(c);
    process.exit(0);
})().catch((err) => {
    console.error(err && err.stack ? err.stack : err);
    process.exit(1);
});
