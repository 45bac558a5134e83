"""Stand-ins for the speech encoder and decoder, with their tensor names, shapes and types.

The encoder answers one number for a whole window, repeated over its
[1, 1500, 512] output: 1 when the window's log-mel features hold any sound,
0 for a window of digital silence (every feature is then -1.5).

A decoder is scripted: logits row p holds the values written for position p,
0 everywhere else, so row p picks the token after position p. With the four
prompt tokens the first output comes from row 3, and row 0 (the start of
transcript) carries the no-speech value. A decoder holds one script per
encoder answer, so a silent window can decode otherwise than a loud one.
Scripts are short: a full 224-step window costs seconds and about 200 MB.
"""
import math

import numpy as np
from onnx import TensorProto, helper

from .common import const, float_input, float_output, model

VOCAB = 51864  # the tokenizer's table size
END = 50256
SPACE = 220
NEWLINE = 198
NO_SPEECH = 50361
LANGUAGE = 50300  # a special token, barred at every step
FRAMES, WIDTH = 1500, 512

# Byte-level tokens of the vocabulary.
HELLO, WORLD = 18435, 995  # " Hello", " world"
ONE, TWO, THREE, FOUR, FIVE = 530, 734, 1115, 1440, 1936
NUMBER, TWELVE, AND, JONES, SMITH = 1271, 14104, 290, 5437, 4176

# Sounding frames (of 100 a second) above which the spoken-length encoder calls a memo long.
LONG_MEMO_FRAMES = 200

SURE = 40.0  # a value whose token takes all the probability (log-probability 0)


def no_speech_value(p, vocab=VOCAB):
    """Row 0's value at the no-speech token for probability p, the rest of the row 0."""
    return math.log(p * (vocab - 1) / (1 - p))


def token_value(log_p, vocab=VOCAB):
    """The value that gives the row's one non-zero token the log-probability log_p."""
    return log_p + math.log(vocab - 1) - math.log(1 - math.exp(log_p))


def encoder(name, width=WIDTH, output="last_hidden_state"):
    nodes = [
        helper.make_node("ReduceMax", ["input_features"], ["loudest"], keepdims=0),
        helper.make_node("Greater", ["loudest", "silence"], ["sound"]),
        helper.make_node("Cast", ["sound"], ["answer"], to=TensorProto.FLOAT),
        helper.make_node("Expand", ["answer", "out_shape"], [output]),
    ]
    return model(name, nodes, [float_input("input_features", [1, 80, 3000])],
                 [float_output(output, [1, FRAMES, width])],
                 [const("silence", np.array(-1.49, dtype=np.float32)),
                  const("out_shape", np.array([1, FRAMES, width], dtype=np.int64))])


def spoken_length_encoder(name):
    """Answers 0 for silence, 1 for a short memo and 2 for a long one, so that
    memos of different lengths decode to different scripts. A frame sounds
    when its loudest bin stands above the window's floor (padding sits there)."""
    nodes = [
        helper.make_node("ReduceMax", ["input_features"], ["frame_max"], axes=[1], keepdims=0),
        helper.make_node("ReduceMin", ["input_features"], ["floor"], keepdims=0),
        helper.make_node("Add", ["floor", "margin"], ["bar"]),
        helper.make_node("Greater", ["frame_max", "bar"], ["sounding"]),
        helper.make_node("Cast", ["sounding"], ["sounding_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceSum", ["sounding_f"], ["count"], keepdims=0),
        helper.make_node("Greater", ["count", "zero"], ["any"]),
        helper.make_node("Greater", ["count", "long"], ["longer"]),
        helper.make_node("Cast", ["any"], ["any_f"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["longer"], ["longer_f"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["any_f", "longer_f"], ["answer"]),
        helper.make_node("Expand", ["answer", "out_shape"], ["last_hidden_state"]),
    ]
    return model(name, nodes, [float_input("input_features", [1, 80, 3000])],
                 [float_output("last_hidden_state", [1, FRAMES, WIDTH])],
                 [const("margin", np.array(0.25, dtype=np.float32)),
                  const("zero", np.array(0.0, dtype=np.float32)),
                  const("long", np.array(float(LONG_MEMO_FRAMES), dtype=np.float32)),
                  const("out_shape", np.array([1, FRAMES, WIDTH], dtype=np.int64))])


def decoder(name, scripts, vocab=VOCAB, output="logits"):
    """scripts: [silent window's rows, loud window's rows]; each row a {token: value} dict."""
    positions = max(len(rows) for rows in scripts)
    entries = max(1, max(len(row) for rows in scripts for row in rows))
    ids = np.zeros((len(scripts), positions, entries), dtype=np.int64)
    values = np.zeros((len(scripts), positions, entries), dtype=np.float32)
    for s, rows in enumerate(scripts):
        for p, row in enumerate(rows):
            for e, (token, value) in enumerate(sorted(row.items())):
                ids[s, p, e] = token
                values[s, p, e] = value
    nodes = [
        # The encoder's answer picks the script.
        helper.make_node("Slice", ["encoder_hidden_states", "zero3", "one3"], ["first"]),
        helper.make_node("Reshape", ["first", "scalar"], ["first_value"]),
        helper.make_node("Cast", ["first_value"], ["script"], to=TensorProto.INT64),
        helper.make_node("Gather", ["script_ids", "script"], ["all_ids"], axis=0),
        helper.make_node("Gather", ["script_values", "script"], ["all_values"], axis=0),
        # Rows 0..n-1 of it, scattered into n rows of zeros.
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Slice", ["ids_shape", "one1", "two1"], ["n"]),
        helper.make_node("Slice", ["all_ids", "zero1", "n", "zero1"], ["row_ids"]),
        helper.make_node("Slice", ["all_values", "zero1", "n", "zero1"], ["row_values"]),
        helper.make_node("Concat", ["n", "width"], ["rows_shape"], axis=0),
        helper.make_node("ConstantOfShape", ["rows_shape"], ["zeros"],
                         value=helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0])),
        helper.make_node("ScatterElements", ["zeros", "row_ids", "row_values"], ["rows"], axis=1,
                         reduction="add"),
        helper.make_node("Unsqueeze", ["rows", "zero1"], [output]),
    ]
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"]),
        float_input("encoder_hidden_states", [1, FRAMES, WIDTH]),
    ]
    return model(name, nodes, inputs, [float_output(output, [1, "n", vocab])], [
        const("script_ids", ids),
        const("script_values", values),
        const("zero3", np.array([0, 0, 0], dtype=np.int64)),
        const("one3", np.array([1, 1, 1], dtype=np.int64)),
        const("scalar", np.array([], dtype=np.int64)),
        const("zero1", np.array([0], dtype=np.int64)),
        const("one1", np.array([1], dtype=np.int64)),
        const("two1", np.array([2], dtype=np.int64)),
        const("width", np.array([vocab], dtype=np.int64)),
    ])


def prompt(row0=None):
    """Rows 0 to 2: the prompt positions before the first output."""
    return [row0 or {}, {}, {}]


def says(*tokens, row0=None):
    """Each token for sure, then the end token."""
    return prompt(row0) + [{t: 20.0} for t in tokens] + [{END: SURE}]


def decision(p, log_p):
    """Two tokens at log-probability log_p each after a no-speech probability p."""
    v = token_value(log_p)
    return prompt({NO_SPEECH: no_speech_value(p)}) + [{ONE: v}, {TWO: v}, {END: SURE}]


def both(rows):
    return [rows, rows]


# Allowed, but nothing once trimmed; a no-speech probability of 0.9 tells a
# memo that starts silent from one that only goes quiet.
WHITE_SPACE = says(NEWLINE, SPACE, row0={NO_SPEECH: no_speech_value(0.9)})

# The first step bars the end token and the space token however great, and a
# special id at every step; a tie goes to the lower id.
SUPPRESSION = prompt() + [
    {END: 50.0, SPACE: 49.0, LANGUAGE: 48.0, HELLO: 10.0, FIVE: 9.0},
    {NO_SPEECH: 30.0, WORLD: 10.0, FIVE: 10.0},
    {END: SURE, SPACE: 20.0},
]

REPEAT = says(ONE, TWO, THREE, FOUR, ONE, TWO, THREE, FOUR, FIVE)


def models():
    return {
        # Under the product's names, so the generated folder transcribes as it is.
        "whisper_base_en_encoder.onnx": encoder("whisper_encoder"),
        "whisper_encoder_768.onnx": encoder("whisper_encoder_768", width=768),
        "whisper_encoder_unnamed.onnx": encoder("whisper_encoder_unnamed", output="hidden"),
        # Loud windows say " Hello world", silent ones only white space.
        "whisper_base_en_decoder.onnx": decoder("whisper_decoder",
                                                [WHITE_SPACE, says(HELLO, WORLD)]),
        "whisper_decoder_suppression.onnx": decoder("whisper_decoder_suppression",
                                                    both(SUPPRESSION)),
        # The multilingual export's width: one token more.
        "whisper_decoder_wide.onnx": decoder("whisper_decoder_wide", both(says(HELLO)),
                                             vocab=VOCAB + 1),
        "whisper_decoder_repeat.onnx": decoder("whisper_decoder_repeat", both(REPEAT)),
        "whisper_decoder_p70_m120.onnx": decoder("whisper_decoder_p70_m120",
                                                 both(decision(0.7, -1.2))),
        "whisper_decoder_p70_m090.onnx": decoder("whisper_decoder_p70_m090",
                                                 both(decision(0.7, -0.9))),
        "whisper_decoder_p50_m300.onnx": decoder("whisper_decoder_p50_m300",
                                                 both(decision(0.5, -3.0))),
        "whisper_decoder_narrow.onnx": decoder("whisper_decoder_narrow", both(says(HELLO)),
                                               vocab=51000),
        # A pair for memos of players: a short memo says " number twelve", a
        # long one " Jones and Smith".
        "whisper_encoder_spoken_length.onnx": spoken_length_encoder("whisper_encoder_length"),
        "whisper_decoder_players.onnx": decoder("whisper_decoder_players", [
            WHITE_SPACE, says(NUMBER, TWELVE), says(JONES, AND, SMITH)]),
        "whisper_decoder_unnamed.onnx": decoder("whisper_decoder_unnamed", both(says(HELLO)),
                                                output="scores"),
    }
