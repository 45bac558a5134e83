#include "exif/native_write.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/photo_files.hpp"
#include "exif/capture_date.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "exif/xmp_sidecar.hpp"
#include "logging/log.hpp"
#include "platform/locked_flag.hpp"
#include "vyn/merge.hpp"
#include "vyn/text.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::exif::native_write";
constexpr std::uint64_t kMaxSidecar = std::uint64_t(64) << 20;

// The photo a rewrite replaced is freed when its last descriptor closes, which on
// a disk with online discard takes about as long as the rewrite's own sync. Nobody
// waits for that: one owned worker closes them, and ends with the process.
class ReplacedFiles {
public:
  ~ReplacedFiles() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void release(UniqueFd fd) {
    {
      std::lock_guard lock(mutex_);
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
      queue_.push_back(std::move(fd));
    }
    wake_.notify_all();
  }

  void wait_until_released() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !closing_; });
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      UniqueFd fd = std::move(queue_.front());
      queue_.pop_front();
      closing_ = true;
      lock.unlock();
      fd.reset();
      lock.lock();
      closing_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<UniqueFd> queue_;
  bool stop_ = false;
  bool closing_ = false;
  std::thread worker_;
};

ReplacedFiles& replaced_files() {
  static ReplacedFiles files;
  return files;
}

NativeResult written(std::string kind) { return {NativeResult::Kind::Written, std::move(kind)}; }
NativeResult failed(std::string text) { return {NativeResult::Kind::Failed, std::move(text)}; }
NativeResult declined(std::string reason) {
  return {NativeResult::Kind::Declined, std::move(reason)};
}

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string_view as_view(const vyn::Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A link is written through: the rename replaces the file it names, not the link.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? path : real;
}

// Up to limit bytes from the start (0: the whole file). Throws std::system_error.
std::string read_prefix(int fd, std::size_t limit) {
  std::string data;
  char buf[65536];
  for (;;) {
    std::size_t want = sizeof buf;
    if (limit) {
      if (data.size() >= limit) break;
      want = std::min(want, limit - data.size());
    }
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool pwrite_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Patches the metadata segments where they are. A failure part way puts the old
// bytes back, so the photo is never left with half-new segments.
NativeResult patch_in_place(const std::filesystem::path& photo, const std::string& data,
                            const std::vector<vyn::MetadataPatch>& patches) {
  UniqueFd fd(::open(photo.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return failed("in-place write: " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return failed("in-place write: not a regular file");
  std::size_t done = 0;
  int err = 0;
  for (; done < patches.size(); ++done) {
    const auto& p = patches[done];
    if (p.offset + p.bytes.size() > data.size()) {
      err = EINVAL;
      break;
    }
    if (!pwrite_all(fd.get(), as_view(p.bytes), p.offset)) {
      err = errno;
      break;
    }
  }
  if (!err && ::fdatasync(fd.get()) != 0) {
    err = errno;
    done = patches.size();
  }
  if (!err) return written("in-place");
  // The patch that failed may be half written: it goes back too.
  const std::size_t touched = std::min(done + 1, patches.size());
  for (std::size_t i = 0; i < touched; ++i) {
    const auto& p = patches[i];
    if (p.offset + p.bytes.size() <= data.size())
      (void)pwrite_all(fd.get(), std::string_view(data).substr(p.offset, p.bytes.size()), p.offset);
  }
  (void)::fdatasync(fd.get());
  return failed("in-place write: " + errno_text(err));
}

NativeResult write_jpeg(const WriteItem& item) {
  const std::filesystem::path photo = resolved(item.path);
  std::string data;
  bool whole = false;
  try {
    struct stat st {};
    UniqueFd fd = open_user_file(photo, &st);
    data = read_prefix(fd.get(), kJpegHeadLimit);
    whole = data.size() < kJpegHeadLimit;
    vyn::JpegMergeOutcome plan = vyn::merge_fields_into_jpeg(data, item.fields);
    // Only segments that run past the head need the whole file; a rewrite planned
    // on the head is the whole new file up to where the head ends.
    if (!whole && plan.kind == vyn::JpegMergeOutcome::Kind::Failed &&
        plan.error == "walk-error") {
      if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category());
      data = read_prefix(fd.get(), 0);
      whole = true;
      plan = vyn::merge_fields_into_jpeg(data, item.fields);
    }
    if (whole) fd.reset();
    switch (plan.kind) {
    case vyn::JpegMergeOutcome::Kind::Unchanged: return written("noop");
    case vyn::JpegMergeOutcome::Kind::Failed: return declined(plan.error);
    case vyn::JpegMergeOutcome::Kind::InPlace:
      if (std::all_of(plan.patches.begin(), plan.patches.end(), [&](const vyn::MetadataPatch& p) {
            return p.offset + p.bytes.size() <= data.size() &&
                   std::string_view(data).substr(p.offset, p.bytes.size()) == as_view(p.bytes);
          }))
        return written("noop");
      return patch_in_place(photo, data, plan.patches);
    case vyn::JpegMergeOutcome::Kind::Rewrite:
      // Equal heads mean equal files: what follows them is the same bytes.
      if (as_view(plan.bytes) == data) return written("noop");
      try {
        if (whole)
          write_temp_then_rename(photo, plan.bytes);
        else
          write_temp_then_rename(photo, plan.bytes, fd.get(), data.size());
      } catch (const FileWriteError& e) {
        return failed("rewrite: " + e.cause());
      }
      if (fd) replaced_files().release(std::move(fd));
      return written("rewrite");
    }
  } catch (const UserFileError& e) {
    return failed(std::string("read: ") + e.what());
  } catch (const std::system_error& e) {
    return failed("read: " + e.code().message());
  }
  return declined("not-native");
}

// Folders of new or replaced sidecars, synced once when a batch's writes are done.
struct SyncLater {
  std::mutex mutex;
  std::set<std::filesystem::path> folders;
};

NativeResult write_sidecar(const WriteItem& item, SyncLater* later) {
  std::optional<std::filesystem::path> existing = xmp_sidecar_find(item.path);
  std::optional<std::filesystem::path> sidecar = existing ? existing : xmp_sidecar_path(item.path);
  if (!sidecar) return declined("not-native");
  std::string text;
  bool exists = true;
  try {
    text = read_user_file(*sidecar, kMaxSidecar);
  } catch (const UserFileError& e) {
    if (e.kind() != UserFileError::Kind::Missing)
      return failed(std::string("read sidecar: ") + e.what());
    exists = false;
  }
  if (!vyn::is_valid_utf8(text)) return declined("sidecar-not-utf8");
  std::string packet;
  if (!vyn::is_unicode_white_space(text)) {
    if (text.find("<x:xmpmeta") == std::string::npos) return declined("sidecar-not-xmp");
    auto merged = vyn::merge_xmp_packet(text, item.fields);
    if (!merged) return declined(merged.error());
    // The same fields written again give the same text: nothing to write.
    if (!*merged || **merged == text) return written("noop");
    packet = std::move(**merged);
  } else {
    auto fresh = vyn::new_xmp_packet(item.fields);
    if (!fresh) return declined(fresh.error());
    if (!*fresh) return written("noop");
    packet = std::move(**fresh);
  }
  try {
    const std::filesystem::path target = resolved(*sidecar);
    write_temp_then_rename(target, text_bytes(packet), exists,
                           later ? FolderSync::ByCaller : FolderSync::Now);
    if (later) {
      std::lock_guard lock(later->mutex);
      later->folders.insert(target.parent_path());
    }
  } catch (const FileWriteError& e) {
    return failed("write sidecar: " + e.cause());
  }
  return written("sidecar");
}

NativeResult write_item(const WriteItem& item, SyncLater* later) {
  const auto cls = db::photo_file_class(item.path);
  const bool raw = cls == db::PhotoFileClass::Raw;
  if (!raw && !(cls == db::PhotoFileClass::Standard && is_jpeg_path(item.path)))
    return declined("not-native");
  if (auto bad = invalid_tag_error(item.fields)) return failed(*bad);
  sweep_writer_debris(std::filesystem::path(item.path).parent_path());
  WriteTargetLock lock(std::filesystem::path(item.path));
  const std::filesystem::path target =
      raw ? xmp_sidecar_find(item.path).value_or(std::filesystem::path())
          : std::filesystem::path(item.path);
  platform::WriteLockGuard guard;
  if (!target.empty()) guard = platform::unlock_for_write(target);
  NativeResult r = raw ? write_sidecar(item, later) : write_jpeg(item);
  platform::relock_after_write(guard);
  return r;
}

} // namespace

NativeResult native_write_item(const WriteItem& item) { return write_item(item, nullptr); }

void wait_until_replaced_files_are_released() { replaced_files().wait_until_released(); }

std::vector<std::optional<WriteOutcome>> native_write_batch(const std::vector<WriteItem>& items) {
  std::vector<std::optional<WriteOutcome>> out(items.size());
  if (items.empty()) return out;
  unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 2;
  const std::size_t workers = std::min<std::size_t>(items.size(), std::min(cpus, 8u));
  std::vector<NativeResult> results(items.size());
  std::atomic<std::size_t> next{0};
  const SidecarListingScope listing;
  SyncLater later;
  auto work = [&] {
    const SidecarListingScope joined(&listing);
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();)
      results[i] = write_item(items[i], &later);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w)
      threads.emplace_back(work);
    work();
  }
  for (const std::filesystem::path& folder : later.folders)
    (void)fsync_dir(folder.empty() ? std::filesystem::path(".") : folder);
  std::size_t in_place = 0, rewrite = 0, sidecar = 0, noop = 0, failures = 0, declined_total = 0;
  std::map<std::string, std::size_t> reasons;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const NativeResult& r = results[i];
    switch (r.kind) {
    case NativeResult::Kind::Written:
      if (r.text == "in-place")
        ++in_place;
      else if (r.text == "rewrite")
        ++rewrite;
      else if (r.text == "sidecar")
        ++sidecar;
      else
        ++noop;
      out[i] = WriteOutcome::success(items[i].path);
      break;
    case NativeResult::Kind::Failed:
      ++failures;
      out[i] = WriteOutcome::failure(items[i].path, r.text);
      break;
    case NativeResult::Kind::Declined:
      ++declined_total;
      ++reasons[r.text];
      break;
    }
  }
  std::string tail;
  if (!reasons.empty()) {
    tail = " [";
    bool first = true;
    for (const auto& [reason, count] : reasons) {
      if (!first) tail += ", ";
      first = false;
      tail += fmt::format("{}×{}", reason, count);
    }
    tail += "]";
  }
  log::info(kTarget,
            "native write: {} item(s) — in-place {}, rewrite {}, sidecar {}, no-op {}, failed {}, "
            "to ExifTool {}{}",
            items.size(), in_place, rewrite, sidecar, noop, failures, declined_total, tail);
  return out;
}

} // namespace lumora::exif
