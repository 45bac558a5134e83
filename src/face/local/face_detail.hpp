#pragma once
// How much fine detail a face holds against its own contrast, measured at one
// size relative to the face: the focus check's face score with the default
// detector. The aligned crop's Laplacian variance falls with the face's size in
// pixels and with its contrast as it falls with blur, so small or dim sharp
// faces scored like blurred ones; this score does not.
#include <cstdint>
#include <span>

#include "face/local/aligner.hpp"

namespace lumora::face {

// Which fit maps the landmarks onto the template, as the face's crop takes it:
// the robust one for SCRFD, the least-squares one otherwise.
enum class LandmarkFit { LeastSquares, Robust };

// The eyebrows-to-chin square of the face (template x 18–94, y 30–106, so no
// hair or background at its edges) area-sampled into 48 × 48 grey pixels,
// then 1,000 × the variance of their 4-neighbour Laplacian over the variance
// of the pixels themselves (plus one grey level², so a flat face scores 0).
// Unchanged by brightness and contrast; a sharp face of 100 pixels keeps
// three quarters of what it scores at 200, while a Gaussian blur of 3 pixels
// on a face of 200 takes it to a quarter. Points past the image's edge repeat
// its edge. Throws the alignment's AlignError for degenerate landmarks and a
// source that is no RGB image.
double face_detail_score(std::span<const std::uint8_t> image, std::uint32_t width,
                         std::uint32_t height, const Landmarks& landmarks, LandmarkFit fit);

} // namespace lumora::face
