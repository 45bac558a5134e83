#pragma once
// How much room a folder's derivatives would take: an evenly spaced sample of
// its would-be assets rendered for real into a private scratch folder,
// measured, deleted, and extrapolated. Writes nothing to the catalog.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::processing::catalog {

inline constexpr std::string_view kEstimateJoinPrefix = "estimate task join";
inline constexpr std::size_t kEstimateSamples = 24;

struct EstimateResult {
  std::uint64_t files_seen = 0;
  std::uint64_t groups = 0;
  std::uint64_t sampled = 0;
  std::uint64_t avg_preview_bytes = 0;
  std::uint64_t avg_thumb_bytes = 0;
  std::uint64_t est_total_bytes = 0;
  std::uint32_t preview_dim = 0;
  std::uint32_t preview_quality = 0;
};
json to_json(const EstimateResult& r);

// The group positions sampled out of groups: every (groups / 24, at least 1)th
// from 0, at most 24 of them.
std::vector<std::size_t> estimate_sample_positions(std::size_t groups);

struct EstimateGroup {
  std::vector<std::filesystem::path> paths; // in path order
  std::filesystem::path preview_source;     // the first non-RAW, else the first
};

// The would-be assets below root: photo files (no hidden ones) keyed by their
// folder and their ASCII-lowered stem. files_seen counts the files kept.
std::vector<EstimateGroup> estimate_groups(const std::filesystem::path& root,
                                           std::uint64_t& files_seen);

// Throws CommandError with the text the caller answers.
EstimateResult catalog_estimate_previews(db::DbPool& pool, const std::string& root);

// Tests only: called on the worker's thread with the run's scratch folder once
// a sample's two files are written, before they are measured.
void set_estimate_sample_hook(std::function<void(const std::filesystem::path&)> hook);

} // namespace lumora::processing::catalog
