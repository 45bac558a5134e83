/*
 * Builds the data a backup test works on, lists what a backup left on disk, and runs code against
 * a read-only or nearly full folder. The two mount helpers share one routine that forks, mounts
 * inside the child and sends the result back through a pipe, so the test process keeps its own
 * view of the file system. BackupHome opens a database in the data folder, and its hooks answer
 * from fixture members that a test can change between or during calls.
 */
#include "backup_support.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "db/query.hpp"
#include "platform/paths.hpp"

namespace lumora::backup_testing {

void write_files(const fs::path& folder, int count, std::size_t size, const std::string& stem) {
  for (int i = 0; i < count; ++i) {
    // File 8 with stem "t" becomes 01/t-8.jpg.
    const fs::path p = folder / fmt::format("{:02}", i % 7) / fmt::format("{}-{}.jpg", stem, i);
    fs::create_directories(p.parent_path());
    std::string bytes(size, '\0');
    // The file's number shifts the pattern, so files of equal size still differ: file 0 starts 0,
    // 31, 62 and file 1 starts 7, 38, 69.
    for (std::size_t k = 0; k < size; ++k)
      bytes[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i) * 7) % 251);
    lumora::testing::write_file(p, bytes);
  }
}

std::vector<std::string> relative_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error ends the walk instead of throwing, so a missing folder gives an empty list.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path().lexically_relative(folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> backup_folders(const fs::path& dest) {
  std::vector<fs::path> out;
  std::error_code ec;
  // Entries are matched by name alone, finished backup or not.
  for (fs::directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(db::kBackupFolderPrefix))
      out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Runs body in a forked child after mount (in a mount namespace of its own)
// succeeded; "\x01" from the child means the namespace or the mount was refused.
std::optional<std::string> in_private_mount(const std::function<bool()>& mount,
                                            const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  // unshare changes the calling process, so the child does it. Only the text sent through the pipe
  // comes back; changes body makes to fixture members stay in the child.
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // Marking every mount private keeps the new mount from spreading back to the parent's
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mount()) {
      out = "\x01";
    } else {
      try {
        out = body();
      } catch (const std::exception& e) {
        out = "error: " + error_chain_text(e);
      }
    }
    write_all(fds[1], out);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  // Reads to end of file before waiting: a child with more output than the pipe holds would
  // otherwise block in its write while the parent waited for its exit.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == "\x01") return std::nullopt;
  return got;
}

} // namespace

std::optional<std::string> in_read_only_mount(const fs::path& folder,
                                              const std::function<std::string()>& body) {
  return in_private_mount(
      [&] {
        // Two calls are needed because Linux ignores MS_RDONLY on the call that creates a bind
        // mount.
        return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                       nullptr) == 0;
      },
      body);
}

std::optional<std::string> in_small_mount(const fs::path& folder, std::uint64_t size,
                                          const std::function<std::string()>& body) {
  const std::string options = fmt::format("size={}", size);
  return in_private_mount(
      [&] { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0; }, body);
}

// home is declared before data_, so the temporary home exists by the time data_dir() is asked.
BackupHome::BackupHome() : data_(*platform::data_dir()) {
  fs::create_directories(data_);
  pool = db::DbPool::open(data_ / "lumora-local.db");
}

BackupHome::~BackupHome() { db::set_backup_list_fault(nullptr); }

// add_rows(3, 10) writes backup_test_10 to backup_test_12, in one transaction.
void BackupHome::add_rows(int count, int first) {
  pool->with_writer([&](db::Connection& c) {
    db::immediate_transaction(c, [&] {
      for (int i = 0; i < count; ++i)
        db::execute(c, "INSERT INTO settings (key, value) VALUES (?1, ?2)",
                    {fmt::format("backup_test_{}", first + i), std::string(100, 'v')});
    });
  });
}

std::int64_t BackupHome::row_count(const fs::path& db_file) {
  auto conn = db::Connection::open(db_file, db::Connection::Mode::ReadOnly);
  return db::query_scalar<std::int64_t>(
      conn, "SELECT COUNT(*) FROM settings WHERE key LIKE 'backup_test_%'");
}

db::BackupHooks BackupHome::hooks() {
  db::BackupHooks h;
  // The lock is released before on_report runs, so the callback may call reports() without
  // deadlocking on the mutex.
  h.progress = [this](std::string_view phase, std::uint64_t done, std::uint64_t total) {
    Report r{std::string(phase), done, total};
    {
      std::lock_guard lock(mutex);
      reported.push_back(r);
    }
    if (on_report) on_report(r);
  };
  h.cancel = &cancel;
  // free and block are read when the hook is called, so a test can change them after hooks(). The
  // hooks point into the fixture and must not outlive it.
  h.drive_space = [this](const fs::path& target) {
    asked.push_back(target);
    return db::DriveSpace{target, free, block};
  };
  h.drive_identity = [this](const fs::path& p) { return drive_at(p); };
  return h;
}

} // namespace lumora::backup_testing
