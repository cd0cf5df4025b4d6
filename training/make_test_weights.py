#!/usr/bin/env python3
"""Makes seeded random weight files for catalogue entries that have no trained file yet.

The build embeds one file per entry of models/catalog.json. Where models/<directory>/<file>
exists (a trained model), that file is embedded; for every other entry CMake runs this script
to write a stand-in with the catalogue's file name, tensor names and shapes, so that the
module builds and every network loads and evaluates. Stand-ins are test data: they are never
committed and never marked trained.

Uses the standard library only (the build may run in an isolated Python environment).
Each file is seeded from its own name, so its bytes never change between builds.

    make_test_weights.py --catalog models/catalog.json --out build/test-weights [DIR/FILE ...]

With no DIR/FILE arguments, every catalogue entry is written.
"""
import argparse
import array
import hashlib
import json
import math
import os
import random
import struct
import sys

# Tensor layout per service: the layer prefixes and, for Clifford models, the convolution.
MLP_PREFIXES = ("0", "2", "4")
CLIFFORD_PREFIXES = ("3", "5", "7")


def tensor_shapes(service, entry):
    """(name, shape) of every tensor of one catalogue entry, in layer order."""
    widths = entry["widths"]
    shapes = []
    if service == "clifford":
        shapes += [("0.weight", [16, 4, 1, 1]), ("0.bias", [16])]
        prefixes = CLIFFORD_PREFIXES
    else:
        prefixes = MLP_PREFIXES
    for prefix, fan_in, fan_out in zip(prefixes, widths[:-1], widths[1:]):
        shapes += [(prefix + ".weight", [fan_out, fan_in]), (prefix + ".bias", [fan_out])]
    return shapes


def uniform_f32(rng, count, bound):
    """`count` little-endian float32 values, uniform on [-bound, bound) in steps of bound/2^15."""
    ints = array.array("h")
    ints.frombytes(rng.randbytes(2 * count))
    if sys.byteorder != "little":
        ints.byteswap()
    scale = bound / 32768.0
    values = array.array("f", map(scale.__mul__, ints))
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def safetensors_bytes(tensors):
    """A safetensors file: 8-byte little-endian header length, JSON header, data."""
    header, chunks, offset = {}, [], 0
    for name, shape, data in tensors:
        header[name] = {"dtype": "F32", "shape": shape, "data_offsets": [offset, offset + len(data)]}
        chunks.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)  # keeps the data area 8-byte aligned
    return struct.pack("<Q", len(text)) + text + b"".join(chunks)


def make_file(service, key, entry):
    seed = int.from_bytes(hashlib.sha256(("vestrel test weights/" + key).encode()).digest()[:8], "little")
    rng = random.Random(seed)
    tensors = []
    for name, shape in tensor_shapes(service, entry):
        fan_in = math.prod(shape[1:]) if name.endswith(".weight") else None
        if fan_in is None:  # a bias takes the fan-in of its weight, as PyTorch initialises it
            fan_in = math.prod(tensors[-1][1][1:])
        tensors.append((name, shape, uniform_f32(rng, math.prod(shape), 1.0 / math.sqrt(fan_in))))
    return safetensors_bytes(tensors)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--catalog", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("files", nargs="*", help="DIR/FILE entries to write (default: all)")
    args = parser.parse_args()

    with open(args.catalog) as f:
        catalog = json.load(f)
    wanted = set(args.files)
    written = 0
    for service in ("permutation", "pauli", "clifford", "linear_function"):
        directory = catalog[service]["directory"]
        for name, entry in catalog[service]["files"].items():
            key = directory + "/" + name
            if wanted and key not in wanted:
                continue
            wanted.discard(key)
            path = os.path.join(args.out, directory, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            data = make_file(service, key, entry)
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.replace(path + ".tmp", path)
            written += 1
    if wanted:
        sys.exit("not in the catalogue: " + ", ".join(sorted(wanted)))
    print(f"wrote {written} test weight files under {args.out}")


if __name__ == "__main__":
    main()
