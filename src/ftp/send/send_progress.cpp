/*
 * Counts the bytes a send's channels write and estimates how many are still to come. A channel
 * works through its ProgressHandle: expect sets the size of the file in flight, and report adds
 * growth and may pass a snapshot to the callback. The callback runs with the tracker's lock held,
 * so it must not call report, expect or finish on the same tracker, or it would deadlock.
 */
#include "ftp/send/send_progress.hpp"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace lumora::ftp {

SendProgress::SendProgress(const std::vector<std::string>& files, std::size_t channel_count,
                           std::chrono::milliseconds interval_, ProgressCallback callback_)
    : channels(channel_count), interval(interval_), callback(std::move(callback_)) {
  sizes.reserve(files.size());
  for (const std::string& f : files) {
    struct stat st {};
    const bool ok = ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    sizes.push_back(ok ? static_cast<std::uint64_t>(st.st_size) : 0);
  }
}

ProgressSnapshot progress_snapshot(const SendProgress& p) {
  double ratio = 1.0;
  // Sources of 120 MB that came out as 30 MB give 0.25, so a waiting 40 MB file counts as 10 MB.
  if (p.done_source > 0)
    ratio = std::clamp(static_cast<double>(p.done_output) / static_cast<double>(p.done_source),
                       0.001, 4.0);
  double rest = 0;
  for (const SendProgress::Slot& s : p.channels) {
    if (!s.active) continue;
    // A known size counts what is left, and 0 once sent has passed it, because the unsigned
    // subtraction would wrap. An unknown size falls back to the scaled source size.
    if (s.size > 0)
      rest += static_cast<double>(s.size > s.sent ? s.size - s.sent : 0);
    else if (s.file < p.sizes.size())
      rest += ratio * static_cast<double>(p.sizes[s.file]);
  }
  for (std::size_t i = p.started; i < p.sizes.size(); ++i)
    rest += ratio * static_cast<double>(p.sizes[i]);
  const double total = static_cast<double>(p.sent_total) + std::floor(rest);
  ProgressSnapshot out;
  out.file_idx = p.started;
  out.files_total = p.sizes.size();
  out.bytes_sent = p.sent_total;
  out.bytes_total = std::max<std::uint64_t>(p.sent_total, static_cast<std::uint64_t>(total));
  return out;
}

void send_progress_report(SendProgress& p, bool forced) {
  if (!p.callback) return;
  const auto now = std::chrono::steady_clock::now();
  // With no earlier emission the first report goes out at once.
  if (!forced && p.last_emission && now - *p.last_emission < p.interval) return;
  p.last_emission = now;
  ++p.emissions;
  p.callback(progress_snapshot(p));
}

void upload_bytes_progress(SendProgress& p, std::size_t slot, std::uint64_t sent) {
  std::lock_guard g(p.lock);
  if (slot >= p.channels.size()) return;
  SendProgress::Slot& s = p.channels[slot];
  // After 700 bytes, a retry reporting 300 adds nothing, and 900 then adds 200.
  if (sent <= s.sent) return;
  p.sent_total += sent - s.sent;
  s.sent = sent;
  send_progress_report(p, false);
}

void send_progress_finish(SendProgress& p) {
  std::lock_guard g(p.lock);
  if (!p.callback) return;
  p.last_emission = std::chrono::steady_clock::now();
  ++p.emissions;
  ProgressSnapshot last;
  last.file_idx = last.files_total = p.sizes.size();
  last.bytes_sent = last.bytes_total = p.sent_total;
  last.done = true;
  p.callback(last);
}

void ProgressHandle::expect(std::uint64_t size) const {
  if (!progress) return;
  std::lock_guard g(progress->lock);
  if (slot >= progress->channels.size()) return;
  // sent stays: a retry of the same file counts only what goes past the first try.
  progress->channels[slot].size = size;
}

void ProgressHandle::report(std::uint64_t sent) const {
  if (progress) upload_bytes_progress(*progress, slot, sent);
}

} // namespace lumora::ftp
