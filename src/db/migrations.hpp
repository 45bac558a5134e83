#pragma once
// The schema's history: batch n brings a database from version n-1 to n.
// The database's user_version holds how many batches have been applied.
#include <span>
#include <string_view>

namespace lumora::db {

struct Migration {
  int version;          // 1, 2, 3, ... without gaps
  std::string_view sql; // one or more statements, comments allowed
};

// Every batch of the application's schema, in order.
std::span<const Migration> app_migrations();

} // namespace lumora::db
