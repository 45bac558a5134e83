#pragma once
// A migrated database in a temporary folder, opened through the pool as the
// application opens it.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::db::test {

class DbTest : public ::testing::Test {
protected:
  void SetUp() override { pool = DbPool::open(dir / "lumora-local.db"); }

  void sql(const std::string &script) { pool->writer()->exec_script(script); }

  template <class F> auto write(F &&f) { return pool->with_writer(std::forward<F>(f)); }
  template <class F> auto read(F &&f) { return pool->with_reader(std::forward<F>(f)); }

  lumora::testing::TempDir dir;
  std::unique_ptr<DbPool> pool;
};

// The display text of the error f throws, or "<no error>".
inline std::string error_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "<no error>";
}

} // namespace lumora::db::test
