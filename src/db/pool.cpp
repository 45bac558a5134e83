/*
 * Opens one database file as a writer connection plus a fixed set of readers, after bringing its
 * schema up to date. Opening keeps a strict order: version check, journal settings, migrations
 * with foreign keys off, a foreign key check, then the readers. Afterwards the writer is handed
 * out as a guard object that owns the lock. A per-thread list records which pools the thread
 * holds: writer() adds to it and the guard's destructor takes the entry out.
 */
#include "db/pool.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "db/query.hpp"
#include "logging/log.hpp"

namespace lumora::db {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::db";

// Which pools this thread holds the writer of; guards against self-deadlock.
thread_local std::vector<const DbPool*> t_held_writers;

} // namespace

// SQLite reports 0 for a new file, so a fresh database starts at migration 1.
int user_version(Connection& conn) {
  return static_cast<int>(query_scalar<std::int64_t>(conn, "PRAGMA user_version"));
}

std::vector<ForeignKeyViolation> foreign_key_check(Connection& conn) {
  return query_list(conn, "PRAGMA foreign_key_check", {}, [](const Row& r) {
    return ForeignKeyViolation{r.get<std::string>(0), r.get<std::int64_t>(1),
                               r.get<std::optional<std::string>>(2), r.get<std::int64_t>(3)};
  });
}

int migrate(Connection& conn, std::span<const Migration> migrations) {
  const int latest = static_cast<int>(migrations.size());
  for (int i = 0; i < latest; ++i) {
    if (migrations[i].version != i + 1)
      throw Error(fmt::format("migration list is out of order at entry {}", i + 1));
  }
  const int current = user_version(conn);
  if (current == latest) return current;
  // No build writes one; counting batches up from it would read before the list.
  if (current < 0)
    throw Error(fmt::format("database version {} is not one this application writes; it was "
                            "left unchanged",
                            current));
  if (current > latest) {
    throw Error(fmt::format(
        "database version {} is newer than this build supports ({}); it was left unchanged",
        current, latest));
  }
  log::debug(kTarget, "migrating from version {} to {}", current, latest);
  // In SQLite both schema changes and user_version belong to the transaction, so a failing script
  // leaves neither half a schema nor a raised version.
  transaction(conn, [&] {
    // With current 3 and latest 5 this runs migrations[3] and migrations[4], then stores 5, and
    // the function returns 3. The order check at the top is what makes index v - 1 hold version v.
    for (int v = current + 1; v <= latest; ++v) {
      const Migration& m = migrations[v - 1];
      log::debug(kTarget, "applying migration {}", v);
      try {
        conn.exec_script(std::string(m.sql));
      } catch (const Error& e) {
        // Adds the number and the script to the message but keeps the code; throwing out of the
        // body is what starts the rollback.
        throw Error(fmt::format("migration {} failed: {}\n{}", v, e.what(), m.sql), e.code());
      }
    }
    // PRAGMA takes no bound parameters; the version is our own number.
    conn.exec_script(fmt::format("PRAGMA user_version = {}", latest));
  });
  log::trace(kTarget, "migrations committed at version {}", latest);
  return current;
}

DbPool::DbPool(std::filesystem::path path, Connection writer, std::vector<Connection> readers)
    : path_(std::move(path)), writer_(std::move(writer)) {
  // A ReaderSlot holds a mutex and can't be moved, so the slots are filled in place. readers must
  // have at least kReaderCount entries.
  for (std::size_t i = 0; i < kReaderCount; ++i)
    readers_[i].conn = std::move(readers[i]);
}

std::unique_ptr<DbPool> DbPool::open(const std::filesystem::path& path,
                                     std::span<const Migration> migrations) {
  // A bare file name has no parent folder to create. A folder that already exists is not an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      throw Error(fmt::format("couldn't create the folder {}: {}", path.parent_path().string(),
                              ec.message()));
    }
  }
  Connection writer = Connection::open(path, Connection::Mode::ReadWrite);
  writer.set_busy_timeout(kBusyTimeoutMs);

  // Read the version before switching to WAL: changing the journal mode
  // rewrites the header, and a database from a newer build must stay untouched.
  const int before = user_version(writer);
  const int latest = static_cast<int>(migrations.size());
  if (before > latest) {
    throw Error(fmt::format(
        "database version {} is newer than this build supports ({}); it was left unchanged", before,
        latest));
  }
  writer.exec_script("PRAGMA journal_mode = WAL");
  writer.exec_script("PRAGMA synchronous = NORMAL");
  // SQLite ignores this setting inside a transaction, so it has to come before migrate. With
  // enforcement on, dropping a table to rebuild it would first delete its rows and could set off
  // foreign key actions.
  writer.exec_script("PRAGMA foreign_keys = OFF");

  migrate(writer, migrations);

  if (user_version(writer) != before) {
    auto violations = foreign_key_check(writer);
    if (!violations.empty()) {
      std::string list;
      for (const auto& v : violations) {
        if (!list.empty()) list += ", ";
        list +=
            fmt::format("({}, {}, {}, {})", v.table, v.rowid, v.parent.value_or("None"), v.fkid);
      }
      throw Error(fmt::format("foreign_key_check failed after migrations: [{}]", list));
    }
  }
  writer.exec_script("PRAGMA foreign_keys = ON");
  // A row that an OR REPLACE statement drops fires its delete triggers only
  // with this on; without it the search index keeps the dropped row's words.
  writer.exec_script("PRAGMA recursive_triggers = ON");

  std::vector<Connection> readers;
  for (std::size_t i = 0; i < kReaderCount; ++i) {
    readers.push_back(Connection::open(path, Connection::Mode::ReadOnly));
    readers.back().set_busy_timeout(kBusyTimeoutMs);
  }
  // The constructor is private, so std::make_unique can't reach it.
  return std::unique_ptr<DbPool>(new DbPool(path, std::move(writer), std::move(readers)));
}

DbPool::Writer DbPool::writer() {
  for (const DbPool* p : t_held_writers) {
    if (p == this) throw std::logic_error("the database writer is already held by this thread");
  }
  std::unique_lock lock(writer_lock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Counted before the hook and the wait, and uncounted only once the lock is owned, so
    // let_waiting_writers_in sees this thread for the whole wait.
    ++writers_waiting_;
    if (writer_wait_hook_) writer_wait_hook_();
    lock.lock();
    --writers_waiting_;
  }
  t_held_writers.push_back(this);
  return Writer(this, std::move(lock));
}

void DbPool::let_waiting_writers_in() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  // Ends as soon as no counted waiter is left, or after 50 ms if some are still queued.
  while (writers_waiting_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

DbPool::Writer::~Writer() {
  // A moved-from guard has no pool and must not touch the list, as its successor still holds the
  // lock.
  if (!pool_) return;
  // lock_ is destroyed after this body, so the hook and the list update both run before another
  // thread can get in.
  if (pool_->writer_release_hook_)
    pool_->writer_release_hook_(std::chrono::steady_clock::now() - taken_);
  auto& held = t_held_writers;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (*it == pool_) {
      held.erase(it);
      break;
    }
  }
}

} // namespace lumora::db
