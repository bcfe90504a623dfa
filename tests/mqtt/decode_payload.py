"""The Sparkplug B decoder of the unit tests: protobuf's own Python module,
generated from the node's .proto, on the other side of the C++ encoder.

    decode_payload.py PROTO decode HEX        -> the payload as JSON
    decode_payload.py PROTO command JSON      -> a command payload as HEX
"""
import json
import os
import subprocess
import sys
import tempfile

from google.protobuf import json_format


def module(proto):
    out = tempfile.mkdtemp(prefix="spb-")
    subprocess.run(["protoc", f"--proto_path={os.path.dirname(proto)}", f"--python_out={out}",
                    os.path.basename(proto)], check=True)
    sys.path.insert(0, out)
    import sparkplug_b_pb2
    return sparkplug_b_pb2


def main():
    pb = module(sys.argv[1])
    if sys.argv[2] == "decode":
        p = pb.Payload()
        p.ParseFromString(bytes.fromhex(sys.argv[3]))
        print(json.dumps(json_format.MessageToDict(p, preserving_proto_field_name=True), sort_keys=True, ensure_ascii=False))
    else:
        p = json_format.ParseDict(json.loads(sys.argv[3]), pb.Payload())
        print(p.SerializeToString().hex())


main()
