#pragma once
// Thin RAII over the SQLite C API: connections, prepared statements, positional
// parameters and storage-class checked column reads. Values always travel as
// bound parameters; SQL texts are constants of the program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumora::db {

// One error type for SQLite's failures (code() is the extended result code)
// and for this layer's own (code() is 0). what() is the text shown to the user.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

private:
  int code_;
};

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Positional parameters ?1..?n, in order.
class Params {
public:
  Params() = default;
  template <class... A>
  requires(sizeof...(A) > 0)
      Params(const A&... values) { // NOLINT: implicit so that {a, b} reads naturally
    values_.reserve(sizeof...(A));
    (add(values), ...);
  }

  template <class T> Params& add(const T& v) {
    values_.push_back(to_value(v));
    return *this;
  }
  // Appends each element of a list, for generated IN (?,?,?) lists.
  template <class T> Params& add_all(const std::vector<T>& list) {
    for (const T& v : list)
      add(v);
    return *this;
  }
  const std::vector<Value>& values() const { return values_; }
  std::size_t size() const { return values_.size(); }

private:
  static Value to_value(std::nullptr_t) { return nullptr; }
  static Value to_value(const Value& v) { return v; }
  static Value to_value(const Blob& v) { return v; }
  static Value to_value(const std::string& v) { return v; }
  static Value to_value(std::string_view v) { return std::string(v); }
  static Value to_value(const char* v) { return std::string(v); }
  template <class T> static Value to_value(const std::optional<T>& v) {
    if (!v) return nullptr;
    return to_value(*v);
  }
  template <class T>
  requires std::is_arithmetic_v<T>
  static Value to_value(T v) {
    if constexpr (std::is_same_v<T, bool>)
      return static_cast<std::int64_t>(v ? 1 : 0);
    else if constexpr (std::is_integral_v<T>)
      return static_cast<std::int64_t>(v);
    else
      return static_cast<double>(v);
  }

  std::vector<Value> values_;
};

// A view of the current row of a statement; get<T>(i) reads column i.
class Row {
public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  template <class T> T get(int index) const;
  // Column index as SQLite's text functions see it (any storage class, up to
  // its first NUL), valid until the next step; none for NULL. It converts the
  // value: read the storage class (is_blob) first.
  std::optional<std::string_view> text_view(int index) const;
  bool is_blob(int index) const;
  bool is_integer(int index) const;
  int column_count() const;

private:
  [[noreturn]] void bad_type(int index) const;
  int storage_class(int index) const;
  sqlite3_stmt* stmt_;
};

// The column reads of Row, with the storage classes each accepts: integers and
// booleans INTEGER only, reals REAL or INTEGER, texts TEXT only, blobs BLOB only;
// the optional forms also accept NULL.
template <> std::int64_t Row::get<std::int64_t>(int) const;
template <> bool Row::get<bool>(int) const;
template <> double Row::get<double>(int) const;
template <> std::string Row::get<std::string>(int) const;
template <> Blob Row::get<Blob>(int) const;
template <> std::optional<std::int64_t> Row::get<std::optional<std::int64_t>>(int) const;
template <> std::optional<bool> Row::get<std::optional<bool>>(int) const;
template <> std::optional<double> Row::get<std::optional<double>>(int) const;
template <> std::optional<std::string> Row::get<std::optional<std::string>>(int) const;
template <> std::optional<Blob> Row::get<std::optional<Blob>>(int) const;

class Statement {
public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  // Binds every parameter; the count must equal what the statement needs.
  void bind(const Params& params);
  // true while a row is available.
  bool step();
  // Readies the statement to be bound and run again. A failure of the last
  // step was already thrown by step(), so sqlite3_reset's echo of it is not.
  void reset();
  Row row() const { return Row(stmt_); }
  int parameter_count() const;

private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
public:
  enum class Mode { ReadWrite, ReadOnly };

  // Opens without SQLite's own mutex (the pool's locks keep a connection on one
  // thread at a time), with URI names and extended result codes.
  static Connection open(const std::filesystem::path& path, Mode mode);
  Connection() = default; // no database until one is moved in
  ~Connection();
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;

  Statement prepare(std::string_view sql);
  // Runs every statement of a script in text order (comments allowed).
  void exec_script(const std::string& sql);
  void set_busy_timeout(int ms);
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }

private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The error of the most recent failed call on db.
[[noreturn]] void throw_sqlite(sqlite3* db, int rc);

// Texts of this layer's own errors.
std::string invalid_column_type_text(std::string_view storage_class, int index,
                                     std::string_view name);

} // namespace lumora::db
