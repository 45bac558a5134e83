#pragma once
// Files written one after another and made durable together. A large file's
// writeback starts when it is handed over, while the next one is written; a
// small one's waits for sync(), which then writes and waits for all of them:
// the disk gets one stream of writes and the journal one commit, where a sync
// per file waits for both each time. Nothing may name or record a file of the
// batch as safe before sync() has answered it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/fd.hpp"

namespace lumora {

class SyncBatch {
public:
  struct Failure {
    std::filesystem::path path;
    int error = 0;
  };

  // A batch is synced once it holds max_files() files or kMaxBytes bytes, so
  // the descriptors it keeps open and the dirty pages it waits on stay bounded.
  static constexpr std::uint64_t kMaxBytes = std::uint64_t(512) << 20;
  // 1,024 files, or a quarter of the open-file limit when that is lower.
  static std::size_t max_files();
  // A file of at least this many bytes starts its writeback in add(). Started
  // one by one, each small file (a sidecar, a rewritten JPEG's head) cost a
  // block allocation and a write request of its own while the next was ready,
  // and on a busy drive the start itself waited behind other writes.
  static constexpr std::uint64_t kEarlyWritebackBytes = std::uint64_t(1) << 20;

  SyncBatch() = default;
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;

  // Takes a file whose bytes are all written (path is what failures name;
  // bytes is its size, 0 when the caller does not know it).
  void add(UniqueFd fd, std::filesystem::path path, std::uint64_t bytes);
  bool full() const { return files_.size() >= max_files() || bytes_ >= kMaxBytes; }
  bool empty() const { return files_.empty(); }

  // Syncs and closes every file handed over since the last call (a syncfs of
  // their drive, or each file's own sync when that fails or the batch is one
  // file); answers the files whose sync or close failed, in the order added.
  std::vector<Failure> sync();

private:
  struct Pending {
    UniqueFd fd;
    std::filesystem::path path;
    bool started = false; // its writeback was started in add()
  };
  std::vector<Pending> files_;
  std::uint64_t bytes_ = 0;
};

// Flushes the whole drive the open file or folder fd lies on, answering false
// when that is not known to make its files durable, so the caller syncs each
// file instead: a file system without a block device of its own (network
// shares, FUSE mounts, some pooled volumes) may answer a syncfs without asking
// the server or the daemon for what a per-file sync would, or a syncfs failed.
bool sync_whole_drive(int fd);

// Tests: an errno that the sync of the file at a path fails with instead of
// syncing it (0 syncs); empty to clear.
void set_sync_batch_fault(std::function<int(const std::filesystem::path&)> fault);

} // namespace lumora
