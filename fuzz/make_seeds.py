#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid inputs of each reader."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def msgpack(value):
    """MessagePack of None, bool, int, float, str, list and dict (keys sorted, as the writer)."""
    if value is None:
        return b"\xc0"
    if value is True:
        return b"\xc3"
    if value is False:
        return b"\xc2"
    if isinstance(value, int):
        if 0 <= value <= 0x7F:
            return struct.pack("B", value)
        if -32 <= value < 0:
            return struct.pack("b", value)
        if 0 <= value <= 0xFF:
            return b"\xcc" + struct.pack(">B", value)
        if 0 <= value <= 0xFFFF:
            return b"\xcd" + struct.pack(">H", value)
        if 0 <= value <= 0xFFFFFFFF:
            return b"\xce" + struct.pack(">I", value)
        return b"\xd2" + struct.pack(">i", value)
    if isinstance(value, float):
        return b"\xcb" + struct.pack(">d", value)
    if isinstance(value, str):
        data = value.encode()
        assert len(data) < 32
        return struct.pack("B", 0xA0 | len(data)) + data
    if isinstance(value, list):
        head = struct.pack("B", 0x90 | len(value)) if len(value) < 16 else b"\xdc" + struct.pack(">H", len(value))
        return head + b"".join(msgpack(v) for v in value)
    if isinstance(value, dict):
        head = struct.pack("B", 0x80 | len(value)) if len(value) < 16 else b"\xde" + struct.pack(">H", len(value))
        return head + b"".join(msgpack(k) + msgpack(value[k]) for k in sorted(value))
    raise TypeError(type(value))


def perspective_camera(cols=640, rows=480):
    return {"model_type": "Perspective", "setup_type": "Monocular", "color_order": "RGB",
            "cols": cols, "rows": rows, "fps": 30.0, "focal_x_baseline": 0.0,
            "num_grid_cols": 64, "num_grid_rows": 48, "fx": 500.0, "fy": 500.0, "cx": 320.0,
            "cy": 240.0, "k1": 0.0, "k2": 0.0, "p1": 0.0, "p2": 0.0, "k3": 0.0}


def keyframe(kf_id, parent, children, loops, lm_ids, camera="seed camera"):
    n = len(lm_ids)
    angle = 0.05 * kf_id
    pts = [[100.0 + 40.0 * i, 120.0 + 30.0 * i] for i in range(n)]
    return {"cam": camera, "depth_thr": 40.0, "depths": [-1.0] * n,
            "descs": [[(0x01020304 * (i + 1) + kf_id) & 0xFFFFFFFF] * 8 for i in range(n)],
            "keypts": [{"ang": 10.0 * i, "oct": i % 2, "pt": p} for i, p in enumerate(pts)],
            "lm_ids": lm_ids, "loop_edges": loops, "n_keypts": n, "n_scale_levels": 8,
            "rot_cw": [0.0, math.sin(angle / 2), 0.0, math.cos(angle / 2)],
            "scale_factor": 1.2, "span_children": children,
            "span_parent": 4294967295 if parent is None else parent, "src_frm_id": 3 * kf_id,
            "trans_cw": [-0.1 * kf_id, 0.0, 0.0], "ts": 0.1 * kf_id, "undists": pts,
            "x_rights": [-1.0] * n}


def landmark(ref, position):
    return {"1st_keyfrm": ref, "n_fnd": 2, "n_vis": 3, "pos_w": position, "ref_keyfrm": ref}


def map_file(keyframes, landmarks, cameras):
    return msgpack({"cameras": cameras, "frame_next_id": 10, "keyframe_next_id": len(keyframes),
                    "keyframes": keyframes, "landmark_next_id": len(landmarks),
                    "landmarks": landmarks})


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    with open(path, "wb") as out:
        out.write(data)


def map_seeds():
    cameras = {"seed camera": perspective_camera()}
    write("map_file", "empty.msg", map_file({}, {}, cameras))
    keyframes = {"0": keyframe(0, None, [1, 2], [2], [0, 1, 2]),
                 "1": keyframe(1, 0, [], [], [0, 1, -1]),
                 "2": keyframe(2, 0, [], [0], [-1, 1, 2], camera="other camera")}
    landmarks = {"0": landmark(0, [0.1, 0.2, 5.0]), "1": landmark(0, [0.3, -0.2, 6.0]),
                 "2": landmark(2, [-0.4, 0.1, 4.0])}
    cameras["other camera"] = perspective_camera(800, 600)
    write("map_file", "three_keyframes.msg", map_file(keyframes, landmarks, cameras))


def vocabulary_file(nodes, k=10, depth=6, scoring=0, weighting=0, record_size=41):
    """nodes: (parent, descriptor byte, weight, is_word) for node ids 1, 2, ..."""
    data = struct.pack("<6i", len(nodes) + 1, record_size, k, depth, scoring, weighting)
    for parent, fill, weight, is_word in nodes:
        record = struct.pack("<i", parent) + bytes([fill]) * 32 + struct.pack("<f", weight)
        record += bytes([1 if is_word else 0]) + b"\xee" * (record_size - 41)
        data += record
    return data


def vocabulary_seeds():
    write("vocabulary", "one_word.bin", vocabulary_file([(0, 0x0F, 1.0, True)]))
    write("vocabulary", "two_levels.bin",
          vocabulary_file([(0, 0x00, 0.0, False), (0, 0xFF, 0.0, False), (1, 0x00, 0.5, True),
                           (1, 0x03, 0.25, True), (2, 0xFF, 1.5, True), (2, 0xFC, 2.0, True)],
                          k=2, depth=2, scoring=1, weighting=2))
    write("vocabulary", "long_records.bin",
          vocabulary_file([(0, 0x11, 0.0, False), (1, 0x22, 0.5, True), (1, 0x33, 0.7, True)],
                          record_size=50, scoring=5, weighting=1))


PERSPECTIVE = """Camera.name: "seed camera"
Camera.setup: "monocular"
Camera.model: "perspective"
Camera.fx: 500.0
Camera.fy: 500.0
Camera.cx: 320.0
Camera.cy: 240.0
Camera.k1: 0.0
Camera.k2: 0.0
Camera.p1: 0.0
Camera.p2: 0.0
Camera.k3: 0.0
Camera.fps: 30.0
Camera.cols: 640
Camera.rows: 480
Camera.color_order: "RGB"
Feature.max_num_keypoints: 1500
Feature.scale_factor: 1.2
Feature.num_levels: 8
Feature.ini_fast_threshold: 20
Feature.min_fast_threshold: 7
Feature.mask_rectangles:
  - [0.0, 1.0, 0.0, 0.1]
  - [0.0, 0.2, 0.8, 1.0]
"""

FISHEYE = """Camera.name: "seed fisheye"
Camera.setup: "stereo"
Camera.model: "fisheye"
Camera.fx: 400.0
Camera.fy: 400.0
Camera.cx: 320.0
Camera.cy: 240.0
Camera.k1: 0.05
Camera.k2: 0.01
Camera.k3: 0.0
Camera.k4: 0.0
Camera.fps: 20.0
Camera.cols: 640
Camera.rows: 480
Camera.focal_x_baseline: 40.0
Camera.color_order: "Gray"
depth_threshold: 35.0
Feature.num_levels: 4
"""

PANORAMA = """Camera.name: "seed panorama"
Camera.model: "equirectangular"
Camera.fps: 15.0
Camera.cols: 1024
Camera.rows: 512
Camera.color_order: "BGR"
Feature.max_num_keypoints: 3000
Feature.scale_factor: 1.5
"""


def configuration_seeds():
    for name, text in (("perspective.yaml", PERSPECTIVE), ("fisheye.yaml", FISHEYE),
                       ("equirectangular.yaml", PANORAMA)):
        write("configuration", name, text.encode())


if __name__ == "__main__":
    map_seeds()
    vocabulary_seeds()
    configuration_seeds()
