/*
 * Wraps the SQLite C API in owning Connection and Statement objects and a Row that reads the
 * current result row, turning failed calls into Error. A connection prepares a statement, bind
 * fills its parameters, and step moves from row to row until it returns false. Values are read
 * strictly: a column of another storage class throws instead of being converted, except where a
 * getter says otherwise. Connections are opened without SQLite's own mutex, so two threads must
 * not use one at the same time.
 */
#include "db/sqlite.hpp"

#include <climits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace lumora::db {
namespace {

// SQLite refuses lengths it cannot represent; check before handing them over.
constexpr std::size_t kMaxLength = 2'147'483'646;

// SQLite has five storage classes, so the default case stands for SQLITE_BLOB.
const char* storage_class_name(int type) {
  switch (type) {
  case SQLITE_NULL: return "Null";
  case SQLITE_INTEGER: return "Integer";
  case SQLITE_FLOAT: return "Real";
  case SQLITE_TEXT: return "Text";
  default: return "Blob";
  }
}

[[noreturn]] void too_big() { throw Error("string or blob too big", SQLITE_TOOBIG); }

} // namespace

// Call this straight after the failing call: the message and extended code kept by the handle are
// those of its latest call. Without a handle only the generic text for rc is available.
void throw_sqlite(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw Error(msg ? msg : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc);
}

std::string invalid_column_type_text(std::string_view storage_class, int index,
                                     std::string_view name) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class, index, name);
}

// --- Row ---------------------------------------------------------------------

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// The getters ask for this before they fetch the value, since a converting read can change what
// SQLite reports as the column type.
int Row::storage_class(int index) const { return sqlite3_column_type(stmt_, index); }

void Row::bad_type(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  throw Error(
      invalid_column_type_text(storage_class_name(storage_class(index)), index, name ? name : ""));
}

template <> std::int64_t Row::get<std::int64_t>(int i) const {
  if (storage_class(i) != SQLITE_INTEGER) bad_type(i);
  return sqlite3_column_int64(stmt_, i);
}
// Any non-zero integer is true, so 2 is as well; NULL or text throws in the integer getter.
template <> bool Row::get<bool>(int i) const { return get<std::int64_t>(i) != 0; }
// Integers are accepted too, so a stored 3 reads as 3.0.
template <> double Row::get<double>(int i) const {
  int t = storage_class(i);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) bad_type(i);
  return sqlite3_column_double(stmt_, i);
}
template <> std::string Row::get<std::string>(int i) const {
  if (storage_class(i) != SQLITE_TEXT) bad_type(i);
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // The length comes from SQLite rather than from the terminator, so zero bytes inside the text
  // are kept. It is asked for after the text, as the byte count belongs to that form of the value.
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}
template <> Blob Row::get<Blob>(int i) const {
  if (storage_class(i) != SQLITE_BLOB) bad_type(i);
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
  int n = sqlite3_column_bytes(stmt_, i);
  // SQLite returns a null pointer for a blob of zero length.
  return p ? Blob(p, p + n) : Blob{};
}
// Like the other optional getters, maps only NULL to nothing; a wrong storage class still throws.
template <> std::optional<std::int64_t> Row::get<std::optional<std::int64_t>>(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  return get<std::int64_t>(i);
}
template <> std::optional<bool> Row::get<std::optional<bool>>(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  return get<bool>(i);
}
template <> std::optional<double> Row::get<std::optional<double>>(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  return get<double>(i);
}
template <> std::optional<std::string> Row::get<std::optional<std::string>>(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  return get<std::string>(i);
}
// Does not check the storage class, so a number comes back as its text. The view points into
// SQLite's memory and ends with the next step, reset or finalize of the statement.
std::optional<std::string_view> Row::text_view(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  return p ? std::string_view(p) : std::string_view();
}
bool Row::is_blob(int i) const { return storage_class(i) == SQLITE_BLOB; }
bool Row::is_integer(int i) const { return storage_class(i) == SQLITE_INTEGER; }
template <> std::optional<Blob> Row::get<std::optional<Blob>>(int i) const {
  if (storage_class(i) == SQLITE_NULL) return std::nullopt;
  return get<Blob>(i);
}

// --- Statement ---------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Gives the values to parameters 1, 2 and so on in order. A statement that has been stepped must
// be reset first, or SQLite refuses the binding.
void Statement::bind(const Params& params) {
  // SQLite would bind missing parameters as NULL without a word; refuse instead.
  int needed = parameter_count();
  // SQLite counts by the highest parameter number, not by uses: "a = ?1 OR b = ?1" needs one
  // value.
  if (static_cast<std::size_t>(needed) != params.size()) {
    throw Error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                            params.size(), needed));
  }
  int index = 1;
  for (const Value& v : params.values()) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (auto i = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (auto s = std::get_if<std::string>(&v)) {
      if (s->size() > kMaxLength) too_big();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so params may be destroyed before the
      // statement runs.
      rc =
          sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (auto b = std::get_if<Blob>(&v)) {
      if (b->size() > kMaxLength) too_big();
      // A null pointer would bind NULL; an empty blob must stay an empty blob.
      if (b->empty())
        rc = sqlite3_bind_zeroblob(stmt_, index, 0);
      else
        rc = sqlite3_bind_blob(stmt_, index, b->data(), static_cast<int>(b->size()),
                               SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
    ++index;
  }
}

// Keeps the bound values. The result is ignored because it only repeats an error of the last step,
// which step has already thrown.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_, rc);
}

// --- Connection --------------------------------------------------------------

Connection Connection::open(const std::filesystem::path& path, Mode mode) {
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |=
      mode == Mode::ReadWrite ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle that must be closed, and the message belongs to it,
    // so it is copied first.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Error(msg, rc);
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::~Connection() {
  // The v2 close puts off freeing the connection until its remaining statements are finalized.
  if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    // Emptied so that the destructor of the source does not close the handle a second time.
    o.db_ = nullptr;
  }
  return *this;
}

Statement Connection::prepare(std::string_view sql) {
  if (sql.size() > kMaxLength) too_big();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  // Empty text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr) throw Error("SQL text holds no statement");
  return Statement(db_, stmt);
}

// Runs all statements of the text in turn and discards any rows. When one fails, the earlier ones
// keep their effect unless a transaction around them is rolled back.
void Connection::exec_script(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied before being freed.
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error(msg, sqlite3_extended_errcode(db_));
  }
}

// How long a call waits for a lock before it fails as busy; zero or less turns waiting off.
void Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

// Autocommit is off between BEGIN and the commit or rollback, including a rollback SQLite makes
// itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Counts the rows of the latest INSERT, UPDATE or DELETE; a SELECT in between does not reset it.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

} // namespace lumora::db
