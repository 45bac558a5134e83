#pragma once
// A migrated database in a temporary folder, and a way to seed it with SQL.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db::testing {

class MigratedDb : public ::testing::Test {
protected:
  void seed(const std::string& sql) {
    auto w = pool->writer();
    w->exec_script(sql);
  }

  lumora::testing::TempDir dir;
  std::unique_ptr<DbPool> pool = DbPool::open(dir / "lumora-local.db");
};

} // namespace lumora::db::testing
