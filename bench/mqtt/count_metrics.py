"""The benchmark's host: subscribes to every Sparkplug message on the broker,
decodes each with protobuf's module generated from the node's .proto, and
prints what arrived once the time is up.

    /usr/bin/python3 count_metrics.py PROTO PORT SECONDS
"""
import os
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

proto, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
out = tempfile.mkdtemp(prefix="spb-")
subprocess.run(["protoc", f"--proto_path={os.path.dirname(proto)}", f"--python_out={out}",
                os.path.basename(proto)], check=True)
sys.path.insert(0, out)
import sparkplug_b_pb2  # noqa: E402

counts = {"DDATA": 0, "metrics": 0, "other": 0, "lag_ms": []}
lock = threading.Lock()


def on_message(_c, _u, msg):
    p = sparkplug_b_pb2.Payload()
    p.ParseFromString(msg.payload)
    now = time.time() * 1000
    with lock:
        if "/DDATA/" in msg.topic:
            counts["DDATA"] += 1
            counts["metrics"] += len(p.metrics)
            # From the value's own stamp to its decoding here.
            counts["lag_ms"].append(now - p.metrics[-1].timestamp)
        else:
            counts["other"] += 1


c = mqtt.Client(client_id="bench-host")
c.on_message = on_message
c.on_connect = lambda cl, u, f, rc: cl.subscribe("spBv1.0/#", qos=1)
c.connect("127.0.0.1", port)
c.loop_start()
print("ready", flush=True)
time.sleep(seconds)
c.loop_stop()
lag = sorted(counts["lag_ms"]) or [0]
print(f"ddata {counts['DDATA']} metrics {counts['metrics']} other {counts['other']} "
      f"lag_median_ms {lag[len(lag) // 2]:.0f} lag_p90_ms {lag[len(lag) * 9 // 10]:.0f}", flush=True)
