#pragma once
// Turning photos a quarter or half turn without touching pixels: the
// orientation number is rewritten (in a JPEG itself, in a RAW file's XMP
// sidecar), and what was measured on the old orientation (the stored crop,
// the face boxes, cached pictures) is brought along. The command sorts the
// files and queues one job on the metadata writer's queue; the job reports
// with "photos-rotated".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct AppState;
class CommandTable;

void register_rotate(CommandTable& table);

namespace rotate {

inline constexpr std::string_view kRotatedEvent = "photos-rotated";
inline constexpr std::string_view kLogTarget = "lumora_local_lib::commands::rotate";
// RAW files without an orientation in a sidecar are read this many per ExifTool command.
inline constexpr std::size_t kReadChunk = 200;

enum class Turn { Left, Right, Half };

// "left", "right", "half"; anything else is none.
std::optional<Turn> turn_of_text(std::string_view text);
std::string_view turn_text(Turn turn);     // as in JSON
std::string_view turn_log_text(Turn turn); // "Left", "Right", "Half"

// The EXIF orientation after the turn; a value outside 1..8 counts as 1.
std::uint32_t orientation_after_turn(Turn turn, std::uint32_t orientation);

// A rectangle in fractions of the upright image.
struct NormRect {
  double x = 0, y = 0, w = 0, h = 0;
};
// The same image content after the turn; corners that land within 1e-9 of the
// edge are put exactly on it, so the full frame stays exactly the full frame.
NormRect turn_normalised_rect(Turn turn, const NormRect& r);

struct RotateTarget {
  std::string path;
  bool via_sidecar = false; // RAW: the orientation lives in the XMP sidecar
};
struct RotateSkip {
  std::string file_path;
  std::string kind;
};
struct RotateFailure {
  std::string file_path;
  std::string error;
};

struct Classified {
  std::vector<RotateTarget> targets;
  std::vector<RotateSkip> skipped;
};

// The requested paths, then the other members of their RAW/JPEG pairs, each
// examined once at its first occurrence.
Classified rotate_classify(const std::vector<std::string>& paths);

// The skip kind of a file that is neither RAW nor JPEG, by its extension
// (lower case, without the dot; empty when the name has none).
std::string skip_kind_of_extension(std::string_view ext);

// The XMP packet a new sidecar starts with, holding the photo's current orientation.
std::string seed_packet(std::uint32_t orientation);

struct RotateStepTimes {
  std::chrono::nanoseconds reads{};       // orientations, sidecars created
  std::chrono::nanoseconds writes{};      // the metadata batch
  std::chrono::nanoseconds transaction{}; // crops and face boxes
  std::chrono::nanoseconds caches{};      // browse cache, preview base, AF points
};

struct RotateOutcome {
  std::vector<std::string> turned;
  std::vector<RotateFailure> failed;
  RotateStepTimes times;
};

// The job itself, run on the writer's thread; emits "photos-rotated" (also
// when nothing turned) and "browse-thumbs-invalidated".
RotateOutcome rotate_worker(AppState& app, const std::vector<RotateTarget>& targets, Turn turn);

// Text of the further failure of a photo that turned while its crop and face
// boxes could not follow.
inline constexpr std::string_view kBoxesNotTurned =
    "the photo turned, but its crop and face boxes could not be turned with it: ";
// The answer when the writer's queue has ended (the app is closing).
inline constexpr std::string_view kWriterGone =
    "the photo writer has stopped, so nothing was turned; try again after restarting";

} // namespace rotate
} // namespace lumora
