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
#include "core/sync_batch.hpp"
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

// The rewrites of a batch, made durable together: each temporary file is
// handed over written but not synced, and takes its photo's or sidecar's name
// only once the sync of its batch has answered for it, so a power cut leaves
// the old file or the whole new one and a failed sync fails only its file.
// The caller holds every photo's write lock until finish() has answered, so
// no other writer reads a file whose rename is still to come.
class BatchCommit {
public:
  struct Staged {
    std::size_t item = 0;
    std::string kind;    // the result's text once named: "rewrite" or "sidecar"
    std::string failing; // what a failure's text starts with
    StagedRewrite rewrite;
    UniqueFd replaced; // the photo a rewrite replaces, freed once it is renamed over
    platform::WriteLockGuard guard;
  };

  explicit BatchCommit(std::vector<NativeResult>& results) : results_(results) {}

  // Syncs and names the waiting rewrites whenever the batch is full.
  void add(Staged staged) {
    std::lock_guard lock(mutex_);
    const std::uint64_t bytes = staged.rewrite.bytes;
    UniqueFd fd = std::move(staged.rewrite.fd);
    batch_.add(std::move(fd), staged.rewrite.temp, bytes);
    waiting_.push_back(std::move(staged));
    if (batch_.full()) name_synced();
  }

  // The rest synced and named, then each folder synced once, so the names
  // survive a power cut before any caller records them.
  void finish() {
    std::lock_guard lock(mutex_);
    name_synced();
    for (const std::filesystem::path& folder : folders_) {
      const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
      if (!fsync_dir(dir))
        log::warn(kTarget, "could not sync the folder {} after its metadata writes: {}",
                  path_text(dir), errno_text(errno));
    }
    folders_.clear();
  }

private:
  void name_synced() {
    std::map<std::filesystem::path, int> unsynced;
    for (SyncBatch::Failure& f : batch_.sync())
      unsynced.emplace(std::move(f.path), f.error);
    for (Staged& s : waiting_) {
      const auto bad = unsynced.find(s.rewrite.temp);
      if (bad != unsynced.end()) {
        ::unlink(s.rewrite.temp.c_str());
        results_[s.item] = failed(s.failing + errno_text(bad->second));
      } else {
        try {
          commit_rewrite(s.rewrite.temp, s.rewrite.target, s.rewrite.replace);
          folders_.insert(s.rewrite.target.parent_path());
          results_[s.item] = {NativeResult::Kind::Written, s.kind};
        } catch (const FileWriteError& e) {
          results_[s.item] = failed(s.failing + e.cause());
        }
      }
      platform::relock_after_write(s.guard);
      if (s.replaced) replaced_files().release(std::move(s.replaced));
    }
    waiting_.clear();
  }

  std::mutex mutex_;
  SyncBatch batch_;
  std::vector<Staged> waiting_;
  std::set<std::filesystem::path> folders_;
  std::vector<NativeResult>& results_;
};

// Where a write of a batch hands its rewrite: the batch's commit, for this item,
// with the guard that keeps a locked photo writable until its rename.
struct InBatch {
  BatchCommit& commit;
  std::size_t item;
  platform::WriteLockGuard& guard;

  void hand_over(std::string kind, std::string failing, StagedRewrite rewrite,
                 UniqueFd replaced = {}) {
    BatchCommit::Staged staged{item,
                               std::move(kind),
                               std::move(failing),
                               std::move(rewrite),
                               std::move(replaced),
                               std::move(guard)};
    guard = {};
    commit.add(std::move(staged));
  }
};

// None: the rewrite went to the batch, which answers for it.
std::optional<NativeResult> write_jpeg(const WriteItem& item, InBatch* batch) {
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
        if (batch) {
          StagedRewrite staged = whole ? stage_rewrite(photo, plan.bytes)
                                       : stage_rewrite(photo, plan.bytes, fd.get(), data.size());
          batch->hand_over("rewrite", "rewrite: ", std::move(staged), std::move(fd));
          return std::nullopt;
        }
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

// None: the new sidecar went to the batch, which answers for it.
std::optional<NativeResult> write_sidecar(const WriteItem& item, InBatch* batch) {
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
    if (batch) {
      batch->hand_over("sidecar",
                       "write sidecar: ", stage_rewrite(target, text_bytes(packet), exists));
      return std::nullopt;
    }
    write_temp_then_rename(target, text_bytes(packet), exists);
  } catch (const FileWriteError& e) {
    return failed("write sidecar: " + e.cause());
  }
  return written("sidecar");
}

bool is_native_kind(const WriteItem& item) {
  const auto cls = db::photo_file_class(item.path);
  return cls == db::PhotoFileClass::Raw ||
         (cls == db::PhotoFileClass::Standard && is_jpeg_path(item.path));
}

// Alone (commit null), the write takes its photo's lock and is durable when it
// answers; in a batch the caller holds the lock and the commit answers for a
// rewrite (none here).
std::optional<NativeResult> write_item(const WriteItem& item, BatchCommit* commit,
                                       std::size_t index) {
  if (!is_native_kind(item)) return declined("not-native");
  const bool raw = db::photo_file_class(item.path) == db::PhotoFileClass::Raw;
  if (auto bad = invalid_tag_error(item.fields)) return failed(*bad);
  sweep_writer_debris(std::filesystem::path(item.path).parent_path());
  std::optional<WriteTargetLock> lock;
  if (!commit) lock.emplace(std::filesystem::path(item.path));
  const std::filesystem::path target =
      raw ? xmp_sidecar_find(item.path).value_or(std::filesystem::path())
          : std::filesystem::path(item.path);
  platform::WriteLockGuard guard;
  if (!target.empty()) guard = platform::unlock_for_write(target);
  std::optional<InBatch> batch;
  if (commit) batch.emplace(InBatch{*commit, index, guard});
  InBatch* in_batch = batch ? &*batch : nullptr;
  std::optional<NativeResult> r = raw ? write_sidecar(item, in_batch) : write_jpeg(item, in_batch);
  platform::relock_after_write(guard);
  return r;
}

} // namespace

NativeResult native_write_item(const WriteItem& item) { return *write_item(item, nullptr, 0); }

void wait_until_replaced_files_are_released() { replaced_files().wait_until_released(); }

std::vector<std::optional<WriteOutcome>> native_write_batch(const std::vector<WriteItem>& items) {
  std::vector<std::optional<WriteOutcome>> out(items.size());
  if (items.empty()) return out;
  unsigned cpus = std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 2;
  const std::size_t workers = std::min<std::size_t>(items.size(), std::min(cpus, 8u));
  std::vector<NativeResult> results(items.size());
  const SidecarListingScope listing;
  // A file named twice (or two RAW files of one sidecar) is written again in a
  // later round, on top of what the round before named.
  std::vector<std::vector<std::size_t>> rounds;
  {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!is_native_kind(items[i])) {
        results[i] = declined("not-native");
        continue;
      }
      const std::size_t round = seen[write_lock_key(items[i].path).native()]++;
      if (round == rounds.size()) rounds.emplace_back();
      rounds[round].push_back(i);
    }
  }
  for (const std::vector<std::size_t>& round : rounds) {
    // One file gains nothing from a shared sync: it is written as alone.
    if (round.size() == 1) {
      const SidecarListingScope joined(&listing);
      results[round[0]] = *write_item(items[round[0]], nullptr, round[0]);
      continue;
    }
    std::vector<std::filesystem::path> photos;
    for (std::size_t i : round)
      photos.emplace_back(items[i].path);
    // Every photo of the round stays locked until its new file is named and
    // its folder synced; taken together and in order, as every batch takes them.
    const WriteTargetLock lock(photos);
    BatchCommit commit(results);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      const SidecarListingScope joined(&listing);
      for (std::size_t k; (k = next.fetch_add(1)) < round.size();) {
        const std::size_t i = round[k];
        if (std::optional<NativeResult> r = write_item(items[i], &commit, i))
          results[i] = std::move(*r);
      }
    };
    {
      std::vector<std::jthread> threads;
      for (std::size_t w = 1; w < std::min(workers, round.size()); ++w)
        threads.emplace_back(work);
      work();
    }
    commit.finish();
  }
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
