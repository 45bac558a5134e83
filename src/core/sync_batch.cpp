#include "core/sync_batch.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

namespace lumora {

namespace {

std::mutex g_fault_lock;
std::function<int(const std::filesystem::path&)> g_fault;

int injected_failure(const std::filesystem::path& path) {
  std::lock_guard lock(g_fault_lock);
  return g_fault ? g_fault(path) : 0;
}

// One syncfs per file system of the batch: it writes back and flushes the
// drive once, where a sync per file flushes it once per file. Answers false
// when any failed; the error may be another file's on that drive, so the
// files are then synced one by one, which names the ones that failed.
bool sync_whole_drives(const std::vector<int>& fds) {
  std::set<dev_t> done;
  bool whole = true;
  for (int fd : fds) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!done.insert(st.st_dev).second) continue;
    if (!sync_whole_drive(fd)) whole = false;
  }
  return whole;
}

} // namespace

bool sync_whole_drive(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::major(st.st_dev) == 0) return false;
  return ::syncfs(fd) == 0;
}

std::size_t SyncBatch::max_files() {
  static const std::size_t limit = [] {
    constexpr std::size_t kMost = 1024;
    struct rlimit open_files {};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur == RLIM_INFINITY)
      return kMost;
    return std::clamp<std::size_t>(static_cast<std::size_t>(open_files.rlim_cur) / 4, 1, kMost);
  }();
  return limit;
}

namespace {

// Only a start: a failure here shows again in the sync that waits for it.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

} // namespace

void SyncBatch::add(UniqueFd fd, std::filesystem::path path, std::uint64_t bytes) {
  const bool started = bytes >= kEarlyWritebackBytes;
  if (started) start_writeback(fd.get());
  files_.push_back({std::move(fd), std::move(path), started});
  bytes_ += bytes;
}

std::vector<SyncBatch::Failure> SyncBatch::sync() {
  std::vector<int> faults(files_.size(), 0);
  bool injected = false;
  for (std::size_t i = 0; i < files_.size(); ++i)
    injected |= (faults[i] = injected_failure(files_[i].path)) != 0;
  std::vector<int> fds;
  for (const Pending& p : files_)
    fds.push_back(p.fd.get());
  const bool whole = files_.size() > 1 && !injected && sync_whole_drives(fds);
  // Synced one by one, the files not started yet all go to the disk first,
  // so each sync waits for its own writes alone and not for a round trip each.
  if (!whole)
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (!files_[i].started && faults[i] == 0) start_writeback(files_[i].fd.get());
  std::vector<Failure> failed;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Pending& p = files_[i];
    int err = faults[i];
    if (!whole && err == 0 && ::fdatasync(p.fd.get()) != 0) err = errno;
    if (::close(p.fd.release()) != 0 && err == 0) err = errno;
    if (err != 0) failed.push_back({std::move(p.path), err});
  }
  files_.clear();
  bytes_ = 0;
  return failed;
}

void set_sync_batch_fault(std::function<int(const std::filesystem::path&)> fault) {
  std::lock_guard lock(g_fault_lock);
  g_fault = std::move(fault);
}

} // namespace lumora
