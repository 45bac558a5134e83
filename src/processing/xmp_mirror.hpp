#pragma once
// Ratings and colour labels mirrored into the photos' XMP through ExifTool,
// on one owned writer that also runs other file work in queue order, and the
// import that reads them back.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/photo_state.hpp"
#include "exif/metadata_write.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::metadata {

inline constexpr std::string_view kXmpWrittenEvent = "ratings-xmp-written";
inline constexpr std::string_view kWorkerGone =
    "xmp write queue: worker gone, rating/colour not mirrored to file";

// Runs once on the writer; it owns copies of what it needs.
using XmpMirrorJob = std::function<void()>;

// Starts the writer on first use and hands it the job; never blocks. False,
// with the job dropped and the worker-gone warning logged, once the run is
// shutting down or no thread can be had.
bool xmp_mirror_enqueue(AppState& app, XmpMirrorJob job);

// Returns once every job queued before it has run (at once when the writer is gone).
void xmp_mirror_flush(AppState& app);

// Jobs still queued at shut-down get this long before they are dropped.
void set_xmp_drain_limit(std::chrono::milliseconds limit);

// Written now, on the caller's thread, under the files' write locks. Rating
// below 1 removes the tag; a label outside the colour table removes both.
std::vector<exif::WriteFailure>
write_rating_xmp(AppState& app, const std::vector<std::string>& paths, std::int32_t rating);
std::vector<exif::WriteFailure> write_color_label_xmp(AppState& app,
                                                      const std::vector<std::string>& paths,
                                                      const std::optional<std::string>& label);

void emit_ratings_xmp_written(AppState& app, std::string_view kind,
                              const std::vector<std::string>& paths,
                              const std::vector<exif::WriteFailure>& failures);

// The queued mirror jobs of the two set commands.
bool mirror_rating_job(AppState& app, std::vector<std::string> paths, std::int32_t rating);
bool mirror_color_job(AppState& app, std::vector<std::string> paths,
                      std::optional<std::string> label);

// What the files' XMP says, after the writer's queue is flushed: RAW files and
// JPEGs natively through the facts cache, other standard images through
// ExifTool. Files that cannot be read, or can never hold the mirror (videos),
// give no result.
std::vector<db::PhotoRatingRow> read_xmp_ratings(AppState& app,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& paths);

} // namespace lumora::metadata
