#pragma once
// What one send delivers with, and its progress: the bytes of every channel
// counted as they go, with an estimate of the total that learns how much
// smaller rendered copies come out than their sources.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "processing/transfer/sharpen.hpp"
#include "watermark/watermark.hpp"

namespace lumora::ftp {

// The destination as the send command resolved it; read-only during a send.
struct SendSettings {
  std::string host;
  std::string username;
  std::string password;  // never logged
  std::string transport; // "sftp" in any letter case selects SFTP, anything else FTP
  std::string remote_path;
  std::optional<std::filesystem::path> exiftool;
  std::optional<watermark::WatermarkSpec> watermark;
  std::uint64_t port = 21;
  std::int64_t max_long_edge = 0;    // 0 or less keeps the size
  std::int64_t jpeg_quality = 90;    // clamped to 1..100 when rendering
  std::int64_t max_file_size_kb = 0; // 0 or less: no cap
  std::uint64_t parallel_uploads = 1;
  bool secure = false;
  bool dont_enlarge = false;
  bool embed_metadata = false; // XMP sidecars travel with RAW photos sent unrendered
  processing::transfer::SharpenLevel sharpen = 0;
};

struct ProgressSnapshot {
  std::uint64_t file_idx = 0; // files handed out so far
  std::uint64_t files_total = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_total = 0; // an estimate until done
  bool done = false;
};

using ProgressCallback = std::function<void(const ProgressSnapshot&)>;

inline constexpr std::chrono::milliseconds default_progress_interval{250};

// The tracker of one send. Every member is read and written with lock held.
struct SendProgress {
  struct Slot {
    bool active = false;
    std::size_t file = 0;
    std::uint64_t size = 0; // expected bytes of the file in flight; 0 while unknown
    std::uint64_t sent = 0;
  };

  // One stat per file (0 when it cannot be read); one slot per channel.
  SendProgress(const std::vector<std::string>& files, std::size_t channel_count,
               std::chrono::milliseconds interval, ProgressCallback callback);

  std::mutex lock;
  std::vector<std::uint64_t> sizes;
  std::vector<Slot> channels;
  std::size_t started = 0; // highest file index handed out, plus one
  std::uint64_t sent_total = 0;
  std::uint64_t done_output = 0;
  std::uint64_t done_source = 0;
  std::optional<std::chrono::steady_clock::time_point> last_emission;
  std::chrono::milliseconds interval;
  ProgressCallback callback;
  std::uint64_t emissions = 0;
};

// The snapshot as it stands, done false. Call with lock held.
ProgressSnapshot progress_snapshot(const SendProgress& progress);

// Calls the callback unless the last call was less than the interval ago; a
// forced report always goes out. Call with lock held.
void send_progress_report(SendProgress& progress, bool forced);

// The bytes of the channel's current file written so far: only growth counts,
// so a file retried from its first byte is never counted twice. Takes the lock.
void upload_bytes_progress(SendProgress& progress, std::size_t slot, std::uint64_t sent);

// The last report: everything handed out, the total what was sent. Takes the lock.
void send_progress_finish(SendProgress& progress);

// A channel's view of the tracker.
struct ProgressHandle {
  SendProgress* progress = nullptr; // none: nothing is tracked
  std::size_t slot = 0;

  // The file in flight expects size bytes.
  void expect(std::uint64_t size) const;
  void report(std::uint64_t sent) const;
};

} // namespace lumora::ftp
