"""Marlin as a Sparkplug B edge node, end to end: the instrument simulator on a
pseudo-terminal, the program run unattended in a folder of its own, a
Mosquitto broker of the test's own on a free port, and a subscriber that
decodes every message with a module generated from the node's .proto.

Run with Debian's Python (python3-paho-mqtt, python3-protobuf):
    /usr/bin/python3 sparkplug_e2e_test.py --marlin BIN --sim BIN --plugs DIR --proto FILE
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

ARGS = None
pb = None  # the generated sparkplug_b_pb2

GROUP, NODE, HOST = "Plant", "edge1", "e2e-host"
BUFFER = 6  # changes kept while the broker is away

CONFIG = """<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<FILE NAME="Zem_OPS.cfg">
    <PRM_Elem SYSTTIME="1" LOCALTIME="0" />
    <PORTS_Elem>
        <PortElem NUM="1" SPEED="9600" PARITY="0" STOP="0" WAITTIME="300" PROTTYPE="0" DEMOTEAFTER="0">
            <ModElem DLL="sokol_drv.so" NAME="Sokol [1]" ADDR="1" />
            <ModElem DLL="pihta_drv.so" NAME="Pihta [4]" ADDR="4" />
        </PortElem>
    </PORTS_Elem>
    <TAGS_Elem>
        <OPC_Group_Elem GROUP_NAME="Sokol">
            <OPS_TagElem NAME="IN1" Source_is="1" Port="0" Device="0" NumInDev="8" />
            <OPS_TagElem NAME="IN2" Source_is="1" Port="0" Device="0" NumInDev="9" />
            <OPS_TagElem NAME="Break IN1" Source_is="1" Port="0" Device="0" NumInDev="0" />
        </OPC_Group_Elem>
        <OPC_Group_Elem GROUP_NAME="Pihta">
            <OPS_TagElem NAME="DO 0" Source_is="1" Port="0" Device="1" NumInDev="0" />
            <OPS_TagElem NAME="DO 1" Source_is="1" Port="0" Device="1" NumInDev="1" />
        </OPC_Group_Elem>
    </TAGS_Elem>
</FILE>
"""

# Metric name -> Sparkplug datatype the tag's VARTYPE maps to.
EXPECTED_TYPES = {
    "Sokol [1]": {"Sokol/IN1": 6, "Sokol/IN2": 6, "Sokol/Break IN1": 11},  # VT_UI2 -> UInt16, VT_BOOL -> Boolean
    "Pihta [4]": {"Pihta/DO 0": 11, "Pihta/DO 1": 11},
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def quality(metric):
    for k, v in zip(metric.properties.keys, metric.properties.values):
        if k == "Quality":
            return v.int_value
    return None


class Broker:
    def __init__(self, folder, port):
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None


class Subscriber:
    """Every Sparkplug message of the group, decoded, in arrival order."""

    def __init__(self, port):
        self.messages = []  # (topic type, device, payload)
        self.cond = threading.Condition()
        self.client = mqtt.Client(client_id=HOST, clean_session=True)
        # The primary host: the node publishes only while this says online,
        # so nothing it sends after the broker's restart precedes the host.
        state = f"spBv1.0/STATE/{HOST}"
        self.client.will_set(state, '{"online": false, "timestamp": 0}', qos=1, retain=True)

        def on_connect(c, _u, _f, _rc):
            c.subscribe(f"spBv1.0/{GROUP}/#", qos=1)
            c.publish(state, '{"online": true, "timestamp": %d}' % int(time.time() * 1000), qos=1, retain=True)
        self.client.on_connect = on_connect
        self.client.on_message = self.on_message
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()

    def on_message(self, _c, _u, msg):
        parts = msg.topic.split("/")
        p = pb.Payload()
        p.ParseFromString(msg.payload)
        with self.cond:
            self.messages.append((parts[2], parts[4] if len(parts) > 4 else "", p))
            self.cond.notify_all()

    def wait_for(self, pred, timeout=20, start=0):
        """The index of the first message from start on for which pred holds."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.messages)):
                    if pred(*self.messages[i]):
                        return i
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("no such message; got " +
                                         ", ".join(f"{t}/{d}" for t, d, _ in self.messages[start:]))
                self.cond.wait(left)

    def count(self):
        with self.cond:
            return len(self.messages)

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish()


class SparkplugEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="marlin-mqtt-")
        d = cls.dir
        subprocess.run(["protoc", f"--proto_path={os.path.dirname(ARGS.proto)}", f"--python_out={d}",
                        os.path.basename(ARGS.proto)], check=True)
        sys.path.insert(0, d)
        global pb
        import sparkplug_b_pb2
        pb = sparkplug_b_pb2

        shutil.copy(ARGS.marlin, os.path.join(d, "marlin"))
        os.symlink(ARGS.plugs, os.path.join(d, "Plugs"))
        for sub in ("ports", "run", "state"):
            os.makedirs(os.path.join(d, sub), mode=0o700)
        with open(os.path.join(d, "Установка_сигналов.xml"), "w", encoding="utf-8") as f:
            f.write(CONFIG)
        cls.mqtt_port = free_port()
        with open(os.path.join(d, "sparkplug.conf"), "w") as f:
            f.write(f"broker = tcp://127.0.0.1:{cls.mqtt_port}\ngroup = {GROUP}\nnode = {NODE}\n"
                    f"buffer = {BUFFER}\nreconnect_max = 1\nprimary_host = {HOST}\n")
        with open(os.path.join(d, "opcua-endpoint.conf"), "w") as f:
            f.write(f"port = {free_port()}\nbind = 127.0.0.1\n")

        cls.broker = Broker(d, cls.mqtt_port)
        cls.broker.start()
        cls.sub = Subscriber(cls.mqtt_port)

        cls.sim = subprocess.Popen([ARGS.sim, "--link", os.path.join(d, "ports", "COM1"), "sokol:1", "pihta:4"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        cls.sim.stdout.readline()  # the pty's path
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(d, "run"), XDG_STATE_HOME=os.path.join(d, "state"),
                   MARLIN_OPCUA_SETTINGS=os.path.join(d, "opcua-endpoint.conf"), QT_QPA_PLATFORM="offscreen")
        env.pop("MARLIN_SPARKPLUG_SETTINGS", None)
        cls.log = open(os.path.join(d, "marlin.log"), "w+")
        cls.marlin = subprocess.Popen([os.path.join(d, "marlin"), "--unattended"], cwd=d, env=env,
                                      stdout=cls.log, stderr=subprocess.STDOUT)
        cls.births = {}  # device -> (DBIRTH payload, index)
        cls.alias = {}   # (device, alias) -> metric name

    @classmethod
    def tearDownClass(cls):
        cls.marlin.send_signal(signal.SIGTERM)
        try:
            cls.marlin.wait(20)
        except subprocess.TimeoutExpired:
            cls.marlin.kill()
        cls.sim.terminate()
        cls.sim.wait(10)
        cls.sub.client.loop_stop()
        cls.broker.stop()
        if os.environ.get("KEEP_TEST_DIR") is None:
            shutil.rmtree(cls.dir, ignore_errors=True)

    # ---- helpers ----
    def sim_cmd(self, line):
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        reply = self.sim.stdout.readline().strip()
        self.assertFalse(reply.startswith("error"), f"{line}: {reply}")
        return reply

    def log_text(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def learn_aliases(self, start=0):
        for dev in EXPECTED_TYPES:
            i = self.sub.wait_for(lambda t, d, p, dev=dev: t == "DBIRTH" and d == dev, start=start, timeout=40)
            birth = self.sub.messages[i][2]
            type(self).births[dev] = birth
            for m in birth.metrics:
                type(self).alias[(dev, m.alias)] = m.name

    def ddata_with(self, dev, name, pred, start, timeout=20):
        def match(t, d, p):
            return t == "DDATA" and d == dev and any(
                self.alias.get((dev, m.alias)) == name and pred(m) for m in p.metrics)
        return self.sub.wait_for(match, start=start, timeout=timeout)

    def metric(self, idx, dev, name):
        return next(m for m in self.sub.messages[idx][2].metrics if self.alias.get((dev, m.alias)) == name)

    # ---- the cases, in order: they share one program run ----
    def test_1_births_carry_every_tag_with_its_type(self):
        n = self.sub.wait_for(lambda t, d, p: t == "NBIRTH", timeout=40)
        nbirth = self.sub.messages[n][2]
        self.assertEqual(nbirth.seq, 0)
        names = {m.name: m for m in nbirth.metrics}
        self.assertIn("bdSeq", names)
        self.assertIn("Node Control/Rebirth", names)
        self.assertEqual(names["Status/Ports"].int_value, 1)
        self.assertEqual(names["Status/Devices"].int_value, 2)
        self.learn_aliases(n)
        seqs = []
        for dev, expected in EXPECTED_TYPES.items():
            birth = self.births[dev]
            seqs.append(birth.seq)
            self.assertEqual({m.name: m.datatype for m in birth.metrics}, expected, dev)
            self.assertEqual(len({m.alias for m in birth.metrics}), len(expected), "aliases are unique")
        self.assertEqual(sorted(seqs), [1, 2])
        # A host's Rebirth: the births again, seq from 0, the same bdSeq.
        start = self.sub.count()
        p = pb.Payload(timestamp=int(time.time() * 1000))
        p.metrics.add(name="Node Control/Rebirth", datatype=11, boolean_value=True)
        self.sub.publish(f"spBv1.0/{GROUP}/NCMD/{NODE}", p.SerializeToString())
        again = self.sub.wait_for(lambda t, d, p: t == "NBIRTH", start=start)
        reborn = {m.name: m for m in self.sub.messages[again][2].metrics}
        self.assertEqual(self.sub.messages[again][2].seq, 0)
        self.assertEqual(reborn["bdSeq"].long_value, names["bdSeq"].long_value)
        self.learn_aliases(again)

    def test_2_a_change_arrives_as_ddata_with_the_instruments_time(self):
        start = self.sub.count()
        before = int(time.time() * 1000)
        self.sim_cmd("set 1 ir 0 1234")
        i = self.ddata_with("Sokol [1]", "Sokol/IN1", lambda m: m.int_value == 1234, start)
        m = self.metric(i, "Sokol [1]", "Sokol/IN1")
        self.assertEqual(quality(m), 192)
        self.assertFalse(m.is_historical)
        # The poll's own stamp: after the change, well before the message.
        self.assertGreaterEqual(m.timestamp, before - 10)
        self.assertLessEqual(m.timestamp, int(time.time() * 1000))

    def test_3_a_silent_device_dies_bad_and_is_born_again(self):
        start = self.sub.count()
        self.sim_cmd("fault 1 silent")
        bad = self.ddata_with("Sokol [1]", "Sokol/IN1", lambda m: quality(m) == 0, start)
        m = self.metric(bad, "Sokol [1]", "Sokol/IN1")
        self.assertTrue(m.is_null, "a bad value is never sent as a plain value")
        death = self.sub.wait_for(lambda t, d, p: t == "DDEATH" and d == "Sokol [1]", start=start)
        self.assertGreater(death, bad)
        # Pihta on the same line keeps its birth: no death for it.
        self.assertFalse(any(t == "DDEATH" and d == "Pihta [4]" for t, d, _ in self.sub.messages[start:]))
        self.sim_cmd("fault 1 none")
        birth = self.sub.wait_for(lambda t, d, p: t == "DBIRTH" and d == "Sokol [1]", start=death, timeout=30)
        metrics = {m.name: m for m in self.sub.messages[birth][2].metrics}
        self.assertEqual(metrics["Sokol/IN1"].int_value, 1234)
        self.assertEqual(quality(metrics["Sokol/IN1"]), 192)

    def test_4_dcmd_writes_reach_the_instrument_by_the_write_rules(self):
        topic = f"spBv1.0/{GROUP}/DCMD/{NODE}/Pihta [4]"

        def command(name, **value):
            p = pb.Payload(timestamp=int(time.time() * 1000))
            m = p.metrics.add(name=name, datatype=value.pop("datatype", 11))
            for k, v in value.items():
                setattr(m, k, v)
            return p.SerializeToString()

        cases = [  # (metric, value fields, accepted, reason in the log)
            ("Pihta/DO 1", {"int_value": 1, "datatype": 3}, False, "не того типа"),
            ("Pihta/DO 1", {"boolean_value": True}, True, "принята"),
        ]
        for name, value, accepted, said in cases:
            self.sub.publish(topic, command(name, **dict(value)))
            deadline = time.time() + 10
            while said not in self.log_text() and time.time() < deadline:
                time.sleep(0.2)
            self.assertIn(said, self.log_text(), name)
            self.assertIn(f"MQTT {topic}", self.log_text())
        deadline = time.time() + 10
        while time.time() < deadline:
            reply = self.sim_cmd("get 4 hr 97")
            if int(reply.split()[-1], 0) & 0x2:
                break
            time.sleep(0.3)
        self.assertTrue(int(reply.split()[-1], 0) & 0x2, reply)
        self.assertFalse(int(reply.split()[-1], 0) & 0x1, "only the output written switched")
        # A read-only signal is refused.
        self.sub.publish(f"spBv1.0/{GROUP}/DCMD/{NODE}/Sokol [1]",
                         command("Sokol/IN1", int_value=5, datatype=6))
        deadline = time.time() + 10
        while "только для чтения" not in self.log_text() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn("только для чтения", self.log_text())

    def broker_away(self, values):
        """The broker stopped while the instrument's value goes through values."""
        self.broker.stop()
        for v in values:
            self.sim_cmd(f"set 1 ir 0 {v}")
            time.sleep(1.3)  # a poll and a pass see each
        start = self.sub.count()
        self.broker.start()
        return start

    def historical_values(self, start, count):
        """The historical IN1 values after the next births, in arrival order."""
        nb = self.sub.wait_for(lambda t, d, p: t == "NBIRTH", start=start, timeout=30)
        self.learn_aliases(nb)
        got, i = [], nb
        deadline = time.time() + 20
        while len(got) < count and time.time() < deadline:
            i = self.ddata_with("Sokol [1]", "Sokol/IN1", lambda m: m.is_historical, i, timeout=20)
            # One DDATA may carry many changes of a metric, oldest first.
            got += [m.int_value for m in self.sub.messages[i][2].metrics
                    if self.alias.get(("Sokol [1]", m.alias)) == "Sokol/IN1" and m.is_historical]
            i += 1
        return got, i

    def test_5_changes_while_the_broker_is_away_arrive_in_order_as_history(self):
        values = [2001, 2002, 2003, 2004]
        start = self.broker_away(values)
        got, after = self.historical_values(start, len(values))
        self.assertEqual(got, values)
        # Live values resume after the history.
        self.sim_cmd("set 1 ir 0 2100")
        live = self.ddata_with("Sokol [1]", "Sokol/IN1", lambda m: m.int_value == 2100, after)
        self.assertFalse(self.metric(live, "Sokol [1]", "Sokol/IN1").is_historical)

    def test_6_a_full_buffer_drops_the_oldest_and_says_so(self):
        values = list(range(3001, 3001 + BUFFER + 3))
        start = self.broker_away(values)
        got, _ = self.historical_values(start, BUFFER)
        self.assertEqual(got, values[-BUFFER:])
        said = re.compile(r"отброшено старейших изменений: (\d+)")
        deadline = time.time() + 10
        while not said.search(self.log_text()) and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn("буфер полон", self.log_text())
        # At least the three that did not fit; a change whose delivery the
        # broker had not confirmed when it went is kept too (sent again).
        self.assertGreaterEqual(int(said.search(self.log_text()).group(1)), 3)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    for a in ("--marlin", "--sim", "--plugs", "--proto"):
        ap.add_argument(a, required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
