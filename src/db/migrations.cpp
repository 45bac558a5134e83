#include "db/migrations.hpp"

namespace lumora::db {

std::span<const Migration> app_migrations() { return {}; }

} // namespace lumora::db
