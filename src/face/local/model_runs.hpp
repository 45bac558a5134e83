#pragma once
// The engine's sessions behind the detectors' and the recogniser's seams, and
// face detection with whichever detector the engine loaded.
#include <array>
#include <optional>
#include <vector>

#include "face/local/embedding.hpp"
#include "face/local/engine.hpp"
#include "face/local/tensor.hpp"
#include "face/local/vyn_detector.hpp"
#include "imaging/decode.hpp"

namespace lumora::face {

// Runs one detection on a detector session taken by the pool rule. The input
// goes in under the session's own input name; the outputs come back in model
// order with names and shapes (the own detector's: "output0" alone). Failures
// are ChainedErrors with the runtime's error as cause: "vyn_face_det
// session.run", "extracting vyn_face_det output0", "creating vyn_face_det input
// tensor", or for SCRFD "SCRFD session.run", "extracting tensor {}", "creating
// SCRFD input tensor".
local::RunModel detector_run_model(LocalEngine& engine);

// One recogniser run under its lock; only the first output is read. Failures:
// "recognizer session.run", "extracting recognizer output tensor", "creating
// recognizer input tensor", each with the runtime's error as cause.
RecognizerRun recognizer_run(LocalEngine& engine);

// One run of the jersey box detector or digit reader under its lock; only the
// first output is read. Failures: "creating YOLO input tensor", "YOLO
// session.run", "YOLO returned no outputs", "extracting YOLO output tensor"
// (and the same with PARSeq), with the runtime's error as cause.
local::RunModel jersey_detector_run(LocalEngine& engine);
local::RunModel jersey_reader_run(LocalEngine& engine);

// The faces of one photo as the engine's detector gives them.
struct PhotoFaces {
  DetectorKind kind = DetectorKind::VynFaceDet;
  std::vector<local::FaceDetection> faces;
  // Own detector only: per face, the landmarks in working-image pixels, and
  // the working image when it is not the photo itself.
  std::vector<std::array<float, 10>> working_landmarks;
  std::optional<imaging::Rgb8Image> downscaled;
};

// SCRFD when the engine's detector is SCRFD, else the own detector.
PhotoFaces detect_photo_faces(LocalEngine& engine, const imaging::Rgb8Image& image);

// Just the faces, with whichever detector the engine has (the focus check's entry).
std::vector<local::FaceDetection> detect_faces(LocalEngine& engine,
                                               const imaging::Rgb8Image& image);

} // namespace lumora::face
