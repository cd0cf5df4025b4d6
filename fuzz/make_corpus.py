#!/usr/bin/env python3
"""Writes the seed corpus of the safetensors fuzzer (fuzz/corpus/safetensors/).

Small files, valid and malformed, that reach every check of the reader and the loaders.
The corpus is committed; rerun this script only to change it.
"""
import json
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "safetensors")


def f32(values):
    return struct.pack("<%df" % len(values), *values)


def file(header, data=b"", raw_header=None):
    text = raw_header if raw_header is not None else json.dumps(header, separators=(",", ":")).encode()
    return struct.pack("<Q", len(text)) + text + data


def tensors(entries):
    """entries: list of (name, shape); values are a small ramp."""
    header, data = {}, b""
    for name, shape in entries:
        n = 1
        for d in shape:
            n *= d
        blob = f32([(i % 7) * 0.25 - 0.75 for i in range(n)])
        header[name] = {"dtype": "F32", "shape": shape, "data_offsets": [len(data), len(data) + len(blob)]}
        data += blob
    return header, data


def mlp(widths, prefixes=("0", "2", "4")):
    entries = []
    for p, a, b in zip(prefixes, widths[:-1], widths[1:]):
        entries += [(p + ".weight", [b, a]), (p + ".bias", [b])]
    return entries


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    seeds["mlp_valid"] = file(*tensors(mlp([4, 3, 3, 2])))
    seeds["clifford_valid"] = file(*tensors([("0.weight", [16, 4, 1, 1]), ("0.bias", [16])] + mlp([16, 4, 3, 3], ("3", "5", "7"))))
    h, d = tensors(mlp([2, 2, 2, 2]))
    h["__metadata__"] = {"format": "pt"}
    seeds["with_metadata"] = file(h, d)
    h, d = tensors([("0.weight", [2, 2])])
    h["0.bias"] = {"dtype": "F16", "shape": [2], "data_offsets": [len(d), len(d) + 4]}
    seeds["f16_bias"] = file(h, d + b"\0" * 4)
    seeds["empty_object"] = file({})
    seeds["too_short"] = b"\x02\0\0\0"
    seeds["header_past_end"] = struct.pack("<Q", 1000) + b"{}"
    seeds["not_json"] = file(None, raw_header=b'{"0.weight":')
    seeds["json_list"] = file([1, 2])
    seeds["offsets_out_of_range"] = file({"t": {"dtype": "F32", "shape": [4], "data_offsets": [0, 16]}}, f32([1]))
    seeds["offsets_reversed"] = file({"t": {"dtype": "F32", "shape": [0], "data_offsets": [4, 0]}}, f32([1]))
    seeds["span_mismatch"] = file({"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 8]}}, f32([1, 2]))
    seeds["shape_overflow"] = file({"t": {"dtype": "F32", "shape": [2**32, 2**32 + 1], "data_offsets": [0, 4]}}, f32([1]))
    seeds["unknown_dtype"] = file({"t": {"dtype": "Q7", "shape": [1], "data_offsets": [0, 4]}}, f32([1]))
    seeds["rank3_weight"] = file(*tensors([("0.weight", [2, 1, 2]), ("0.bias", [2])] + mlp([2, 2, 2], ("2", "4"))))
    seeds["zero_rows"] = file(*tensors([("0.weight", [0, 3]), ("0.bias", [0])] + mlp([0, 2, 2], ("2", "4"))))
    seeds["bias_mismatch"] = file(*tensors([("0.weight", [2, 2]), ("0.bias", [3])] + mlp([2, 2, 2], ("2", "4"))))
    for name, data in seeds.items():
        with open(os.path.join(OUT, name + ".safetensors"), "wb") as f:
            f.write(data)
    print(f"wrote {len(seeds)} seeds to {OUT}")


if __name__ == "__main__":
    main()
