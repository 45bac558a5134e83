"""The jersey pair: box detector [1, 3, 640, 640] -> [1, 5, N]; digit reader
[1, 3, 32, 128] -> [1, L, V] class scores.

vyn_jersey_det_v1 / vyn_jersey_read_v1: outputs are block means of the input.

vyn_jersey_det_blobs: finds number boxes where the letterbox holds
JERSEY_COLOUR. The canvas is averaged over cells of JERSEY_CELL pixels in a
20 x 20 grid; candidate r * 20 + c is the cell at row r, column c, centred on
((c + 0.5) * JERSEY_CELL, (r + 0.5) * JERSEY_CELL), JERSEY_BOX_W x
JERSEY_BOX_H pixels, scored as the face blob detectors score a cell
(blob_detectors.colour_score): 1 for a cell of the colour, 0 for one far from it.

vyn_jersey_read_<text>: whatever the crop, class scores READ_LOGIT for the
classes that spell the text (digit d is class d + 1, then class 0 ends it) and
0 for every other class, so each character's probability is
1 / (1 + (V - 1) * exp(-READ_LOGIT)). "blank" ends at once.

jersey_det_shape_*: zeros of a shape the reader must refuse.
"""
import numpy as np
from onnx import helper

from .blob_detectors import colour_score
from .common import const, float_input, float_output, model, pooled_reshape

JERSEY_SIDE = 640
JERSEY_CELL = 32
JERSEY_BOX_W = 48.0
JERSEY_BOX_H = 64.0
JERSEY_COLOUR = (0, 255, 0)

READ_POSITIONS = 4
READ_CLASSES = 12
READ_LOGIT = 8.0


def blob_detector():
    grid = JERSEY_SIDE // JERSEY_CELL
    n = grid * grid
    rows, cols = np.divmod(np.arange(n), grid)
    head = np.stack([(cols + 0.5) * JERSEY_CELL, (rows + 0.5) * JERSEY_CELL,
                     np.full(n, JERSEY_BOX_W), np.full(n, JERSEY_BOX_H)])
    nodes, inits = [], []
    nodes.append(helper.make_node("AveragePool", ["images"], ["pooled"],
                                  kernel_shape=[JERSEY_CELL, JERSEY_CELL],
                                  strides=[JERSEY_CELL, JERSEY_CELL]))
    score = colour_score(nodes, inits, "cell", "pooled", [v / 255.0 for v in JERSEY_COLOUR], 1.0)
    inits += [
        const("score_shape", np.array([1, 1, n], dtype=np.int64)),
        const("head", head.astype(np.float32).reshape(1, 4, n)),
    ]
    nodes += [
        helper.make_node("Reshape", [score, "score_shape"], ["score_row"]),
        helper.make_node("Concat", ["head", "score_row"], ["output0"], axis=1),
    ]
    return model("vyn_jersey_det_blobs", nodes,
                 [float_input("images", [1, 3, JERSEY_SIDE, JERSEY_SIDE])],
                 [float_output("output0", [1, 5, n])], inits)


def constant_output(graph_name, in_name, in_shape, out_name, values):
    """An output that is `values` whatever the input (which is still read)."""
    values = np.asarray(values, dtype=np.float32)
    nodes = [
        helper.make_node("ReduceMean", [in_name], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["values", "nothing"], [out_name]),
    ]
    return model(graph_name, nodes, [float_input(in_name, in_shape)],
                 [float_output(out_name, list(values.shape))],
                 [const("zero", np.array(0.0, dtype=np.float32)), const("values", values)])


def reader_spelling(text):
    scores = np.zeros((1, READ_POSITIONS, READ_CLASSES), dtype=np.float32)
    classes = [int(ch) + 1 for ch in text] + [0] * (READ_POSITIONS - len(text))
    for t, k in enumerate(classes[:READ_POSITIONS]):
        scores[0, t, k] = READ_LOGIT
    return constant_output(f"vyn_jersey_read_{text or 'blank'}", "input", [1, 3, 32, 128],
                           "logits", scores)


def models():
    return {
        # 64 x 64 blocks: [1, 3, 10, 10] = 300 values = 5 rows of N = 60 candidates.
        "vyn_jersey_det_v1.onnx": pooled_reshape("vyn_jersey_det_v1", "images",
                                                 [1, 3, 640, 640], (64, 64), "output0",
                                                 [1, 5, 60]),
        # 8 x 32 blocks: [1, 3, 4, 4] = 48 values = L = 4 positions of V = 12 classes.
        "vyn_jersey_read_v1.onnx": pooled_reshape("vyn_jersey_read_v1", "input",
                                                  [1, 3, 32, 128], (8, 32), "logits", [1, 4, 12]),
        "vyn_jersey_det_blobs.onnx": blob_detector(),
        "vyn_jersey_read_23.onnx": reader_spelling("23"),
        "vyn_jersey_read_7.onnx": reader_spelling("7"),
        "vyn_jersey_read_blank.onnx": reader_spelling(""),
        "jersey_det_shape_1x6.onnx": constant_output("jersey_det_shape_1x6", "images",
                                                     [1, 3, 640, 640], "output0",
                                                     np.zeros((1, 6, 8400))),
        "jersey_det_shape_5x8400.onnx": constant_output("jersey_det_shape_5x8400", "images",
                                                        [1, 3, 640, 640], "output0",
                                                        np.zeros((5, 8400))),
    }
