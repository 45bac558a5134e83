#pragma once
// A test fixture for command bodies: the commands a test registers, behind the
// dispatcher, over a migrated database in a temporary folder, with the answer
// helpers every command test uses.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/command_table.hpp"
#include "db/pool.hpp"
#include "db/query.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

class CommandDbTest : public ::testing::Test {
protected:
  explicit CommandDbTest(const std::function<void(CommandTable&)>& fill) : h(fill) {
    h.app.db = db::DbPool::open(dir / "lumora-local.db");
  }

  // The answer's JSON text; fails the test on an error answer.
  std::string raw(const std::string& name, const json& args) {
    Answer a = h.call(name, args.dump());
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.text;
  }
  json ok(const std::string& name, const json& args = json::object()) {
    return json::parse(raw(name, args));
  }
  // The error text; fails the test on a value answer.
  std::string err(const std::string& name, const json& args) { return err_text(name, args.dump()); }
  std::string err_text(const std::string& name, const std::string& args_text) {
    Answer a = h.call(name, args_text);
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }

  std::int64_t count(const std::string& query, const db::Params& params = {}) {
    auto w = h.app.db->writer();
    return db::query_scalar<std::int64_t>(w.conn(), query, params);
  }

  TempDir dir;
  Harness h;
};

} // namespace lumora::testing
