#pragma once
// DbPool: one read-write connection behind a lock and four read-only ones.
//
// Typed queries take a Connection&; only the pool hands connections out. The
// writer lock is not re-entrant, so taking it a second time on a thread that
// already holds it throws instead of deadlocking.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace lumora::db {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::size_t kReaderCount = 4;

struct ForeignKeyViolation {
  std::string table;
  std::int64_t rowid;
  std::optional<std::string> parent;
  std::int64_t fkid;
};

int user_version(Connection& conn);
std::vector<ForeignKeyViolation> foreign_key_check(Connection& conn);

// Brings conn to the last version of migrations in one transaction. Returns the
// version found before. A database newer than the list is refused untouched.
int migrate(Connection& conn, std::span<const Migration> migrations);

class DbPool {
public:
  // Opens (creating the folder and file when missing), migrates and checks
  // foreign keys when migrations ran, then opens the readers.
  static std::unique_ptr<DbPool> open(const std::filesystem::path& path,
                                      std::span<const Migration> migrations = app_migrations());

  // Holds the writer lock for as long as it lives.
  class Writer {
  public:
    Connection& conn() { return pool_->writer_; }
    Connection* operator->() { return &pool_->writer_; }
    Connection& operator*() { return pool_->writer_; }
    ~Writer();
    Writer(Writer&& o) noexcept
        : pool_(std::exchange(o.pool_, nullptr)), lock_(std::move(o.lock_)), taken_(o.taken_) {}
    Writer(const Writer&) = delete;

  private:
    friend class DbPool;
    Writer(DbPool* pool, std::unique_lock<std::mutex> lock)
        : pool_(pool), lock_(std::move(lock)), taken_(std::chrono::steady_clock::now()) {}
    DbPool* pool_;
    std::unique_lock<std::mutex> lock_;
    std::chrono::steady_clock::time_point taken_;
  };

  Writer writer();

  // For a long writer that works in steps, called between steps without the
  // writer: lets threads already waiting for the writer take it first (up to
  // a few tens of milliseconds), since the lock alone would hand it straight
  // back to the thread that just released it.
  void let_waiting_writers_in();

  // Runs f on the writer connection while holding its lock.
  template <class F> auto with_writer(F&& f) -> decltype(f(std::declval<Connection&>())) {
    Writer w = writer();
    return f(w.conn());
  }

  // Runs f on a read-only connection: the first free slot of 0..3, else waits
  // for slot 0 (even when another slot frees first).
  template <class F> auto with_reader(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return with_readers(1, [&](std::span<Connection* const> c) { return f(*c[0]); });
  }

  // Runs f on the free read-only connections, up to `most` of them (a span of
  // at least one; each to be used by one thread at a time), else waits for slot
  // 0 as with_reader does: for a read that spreads its work over threads.
  template <class F>
  auto with_readers(std::size_t most, F&& f)
      -> decltype(f(std::declval<std::span<Connection* const>>())) {
    std::array<std::unique_lock<std::mutex>, kReaderCount> locks;
    std::array<Connection*, kReaderCount> conns{};
    std::size_t n = 0;
    for (auto& slot : readers_) {
      if (n == std::max<std::size_t>(1, most)) break;
      std::unique_lock lock(slot.lock, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      locks[n] = std::move(lock);
      conns[n++] = &slot.conn;
    }
    if (n == 0) {
      if (reader_wait_hook_) reader_wait_hook_();
      locks[0] = std::unique_lock(readers_[0].lock);
      conns[0] = &readers_[0].conn;
      n = 1;
    }
    return f(std::span<Connection* const>(conns.data(), n));
  }

  // Tests only: called when a reader finds every slot busy, just before it waits.
  void set_reader_wait_hook(std::function<void()> hook) { reader_wait_hook_ = std::move(hook); }
  // Tests only: called when a writer finds the writer taken, just before it waits.
  void set_writer_wait_hook(std::function<void()> hook) { writer_wait_hook_ = std::move(hook); }
  // Tests and benchmarks only: called as the writer lock is released, with how
  // long it was held. Set it before any writer is taken.
  void set_writer_release_hook(std::function<void(std::chrono::nanoseconds)> hook) {
    writer_release_hook_ = std::move(hook);
  }

  const std::filesystem::path& path() const { return path_; }

private:
  struct ReaderSlot {
    std::mutex lock;
    Connection conn;
  };

  DbPool(std::filesystem::path path, Connection writer, std::vector<Connection> readers);

  std::filesystem::path path_;
  std::mutex writer_lock_;
  std::atomic<int> writers_waiting_{0};
  Connection writer_;
  std::array<ReaderSlot, kReaderCount> readers_;
  std::function<void()> reader_wait_hook_;
  std::function<void()> writer_wait_hook_;
  std::function<void(std::chrono::nanoseconds)> writer_release_hook_;
};

} // namespace lumora::db
