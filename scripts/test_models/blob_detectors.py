"""Face detectors that find coloured blobs, so that a test can place faces.

Each graph averages the input over fixed canvas cells and scores every cell by
how close its mean colour is to one target colour:

    score = clip(1.05 - 1.5 * L1 distance of the mean from the target in units
                 of a full 0..255 channel, 0, 1)

so a cell filled with the target colour (within a few levels) scores exactly 1,
a cell of a nearby colour a known lower score, and a cell of another colour, or
one whose values were packed with the wrong channel order or scale, nothing. Boxes and landmarks are constants computed from each cell's position: a
face box of FACE_UNITS cells (stride units) centred on the cell, the landmarks
of the 112 x 112 alignment template scaled into that box. A face therefore comes
back exactly where the canvas holds a blob, in a box whose size is known.

Own detector (vyn_face_det_blobs.onnx, contract of vyn_face_det_v1): input
"images" [1, 3, 960, 960] (values 0..1), cells of VYN_CELL pixels in a 30 x 30
grid, output "output0" [1, 15, 900], column r * 30 + c for the cell at row r,
column c, centre ((c + 0.5) * VYN_CELL, (r + 0.5) * VYN_CELL), box side
VYN_BOX pixels, target VYN_COLOUR.

SCRFD (scrfd_blobs.onnx, contract of scrfd_10g_bnkps): input "input.1"
[1, 3, 640, 640] (values (v - 127.5) / 128), per stride s of 8, 16, 32 a score
[R, 1], box [R, 4] and keypoint [R, 10] head, R = 2 * (640 / s)^2. Location
(c, r) covers the canvas square of side s centred on (c * s, r * s); its first
anchor carries the score for the stride's own colour (SCRFD_COLOURS), its second
always scores 0. Boxes reach SCRFD_UNITS / 2 stride units each way.
"""
import numpy as np
from onnx import helper

from .common import const, float_input, float_output, model

# The alignment template of 112 x 112 face crops (eyes, nose tip, mouth corners).
TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366],
                     [41.5493, 92.3655], [70.7299, 92.2041]], dtype=np.float64)

SHARPNESS = 1.5
BIAS = 1.05

VYN_SIDE = 960
VYN_CELL = 32
VYN_BOX = 160.0
VYN_COLOUR = (255, 0, 160)

SCRFD_SIDE = 640
SCRFD_STRIDES = (8, 16, 32)
SCRFD_UNITS = 5.0
SCRFD_COLOURS = {8: (255, 0, 160), 16: (0, 160, 255), 32: (160, 255, 0)}


def landmark_offsets(box_side):
    """The five template points relative to the centre of a box of that side."""
    return ((TEMPLATE - 56.0) * (box_side / 112.0)).reshape(10)


def colour_score(nodes, inits, prefix, pooled, target, per_unit):
    """[1, 1, G, G] scores of pooled [1, 3, G, G] means against target (model units)."""
    inits += [
        const(f"{prefix}_target", np.array(target, dtype=np.float32).reshape(1, 3, 1, 1)),
        const(f"{prefix}_axes", np.array([1], dtype=np.int64)),
        const(f"{prefix}_k", np.array(SHARPNESS * per_unit, dtype=np.float32)),
        const(f"{prefix}_bias", np.array(BIAS, dtype=np.float32)),
        const(f"{prefix}_one", np.array(1.0, dtype=np.float32)),
        const(f"{prefix}_zero", np.array(0.0, dtype=np.float32)),
    ]
    nodes += [
        helper.make_node("Sub", [pooled, f"{prefix}_target"], [f"{prefix}_diff"]),
        helper.make_node("Abs", [f"{prefix}_diff"], [f"{prefix}_abs"]),
        helper.make_node("ReduceSum", [f"{prefix}_abs", f"{prefix}_axes"], [f"{prefix}_dist"],
                         keepdims=1),
        helper.make_node("Mul", [f"{prefix}_dist", f"{prefix}_k"], [f"{prefix}_scaled"]),
        helper.make_node("Sub", [f"{prefix}_bias", f"{prefix}_scaled"], [f"{prefix}_raw"]),
        helper.make_node("Clip", [f"{prefix}_raw", f"{prefix}_zero", f"{prefix}_one"],
                         [f"{prefix}_score"]),
    ]
    return f"{prefix}_score"


def vyn_model():
    grid = VYN_SIDE // VYN_CELL
    n = grid * grid
    rows, cols = np.divmod(np.arange(n), grid)
    cx = (cols + 0.5) * VYN_CELL
    cy = (rows + 0.5) * VYN_CELL
    head = np.stack([cx, cy, np.full(n, VYN_BOX), np.full(n, VYN_BOX)])  # rows 0..3
    offsets = landmark_offsets(VYN_BOX)
    centre = np.stack([cx, cy] * 5)  # x, y pairs
    marks = centre + offsets[:, None]  # rows 5..14
    nodes, inits = [], []
    nodes.append(helper.make_node("AveragePool", ["images"], ["pooled"],
                                  kernel_shape=[VYN_CELL, VYN_CELL],
                                  strides=[VYN_CELL, VYN_CELL]))
    target = [v / 255.0 for v in VYN_COLOUR]
    score = colour_score(nodes, inits, "cell", "pooled", target, 1.0)
    inits += [
        const("score_shape", np.array([1, 1, n], dtype=np.int64)),
        const("head", head.astype(np.float32).reshape(1, 4, n)),
        const("marks", marks.astype(np.float32).reshape(1, 10, n)),
    ]
    nodes += [
        helper.make_node("Reshape", [score, "score_shape"], ["score_row"]),
        helper.make_node("Concat", ["head", "score_row", "marks"], ["output0"], axis=1),
    ]
    return model("vyn_face_det_blobs", nodes, [float_input("images", [1, 3, VYN_SIDE, VYN_SIDE])],
                 [float_output("output0", [1, 15, n])], inits)


def scrfd_model():
    nodes, inits, outputs = [], [], {}
    for s in SCRFD_STRIDES:
        grid = SCRFD_SIDE // s
        locations = grid * grid
        rows = 2 * locations
        half = s // 2
        # count_include_pad=0: border cells average only the canvas they cover.
        nodes.append(helper.make_node("AveragePool", ["input.1"], [f"pooled_{s}"],
                                      kernel_shape=[s, s], strides=[s, s],
                                      pads=[half, half, 0, 0], count_include_pad=0))
        target = [(v - 127.5) / 128.0 for v in SCRFD_COLOURS[s]]
        score = colour_score(nodes, inits, f"s{s}", f"pooled_{s}", target, 128.0 / 255.0)
        inits += [
            const(f"loc_shape_{s}", np.array([locations, 1], dtype=np.int64)),
            const(f"silent_{s}", np.zeros((locations, 1), dtype=np.float32)),
            const(f"anchor_shape_{s}", np.array([rows, 1], dtype=np.int64)),
            const(f"box_{s}", np.full((1, 4), SCRFD_UNITS / 2, dtype=np.float32)),
            const(f"marks_{s}", landmark_offsets(SCRFD_UNITS).astype(np.float32).reshape(1, 10)),
            const(f"box_shape_{s}", np.array([rows, 4], dtype=np.int64)),
            const(f"marks_shape_{s}", np.array([rows, 10], dtype=np.int64)),
        ]
        nodes += [
            helper.make_node("Reshape", [score, f"loc_shape_{s}"], [f"loc_score_{s}"]),
            helper.make_node("Concat", [f"loc_score_{s}", f"silent_{s}"], [f"pair_{s}"], axis=1),
            helper.make_node("Reshape", [f"pair_{s}", f"anchor_shape_{s}"], [f"score_{s}"]),
            helper.make_node("Expand", [f"box_{s}", f"box_shape_{s}"], [f"bbox_{s}"]),
            helper.make_node("Expand", [f"marks_{s}", f"marks_shape_{s}"], [f"kps_{s}"]),
        ]
        outputs[s] = rows
    graph_outputs = [float_output(f"{head}_{s}", [outputs[s], width])
                     for head, width in (("score", 1), ("bbox", 4), ("kps", 10))
                     for s in SCRFD_STRIDES]  # kind by kind, as the published model
    return model("scrfd_blobs", nodes, [float_input("input.1", [1, 3, SCRFD_SIDE, SCRFD_SIDE])],
                 graph_outputs, inits)


def models():
    return {"vyn_face_det_blobs.onnx": vyn_model(), "scrfd_blobs.onnx": scrfd_model()}
