/*
 * Writes settings and rows straight through a pool the caller owns, so a test can lay out its data
 * first and then ask the code under test about it.
 */
#pragma once
// A migrated database in a temporary folder, with short writers for the rows
// and settings the field exports read.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/query.hpp"
#include "db/settings.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

inline constexpr const char* kStamp = "2026-01-02 03:04:05";

struct FieldData {
  explicit FieldData(db::DbPool& pool) : pool(pool) {}

  // The writer is held for one statement and given back on return, so calls in a row do not hold
  // it together.
  void sql(const std::string& text, const db::Params& params = {}) {
    auto w = pool.writer();
    db::execute(w.conn(), text, params);
  }
  void setting(const std::string& key, const std::string& value) {
    db::settings_set_value(pool, key, value);
  }
  void roster(std::int64_t id, const std::string& name, const std::string& teams_json = "[]") {
    // ?4 fills both created_at and updated_at.
    sql("INSERT INTO rosters (id, name, teams_json, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4)",
        {id, name, teams_json, std::string(kStamp)});
  }
  void bind(const std::string& folder, std::int64_t roster_id) {
    sql("INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES (?1, ?2)",
        {folder, roster_id});
  }

  // A reference: the pool must outlive this object.
  db::DbPool& pool;
};

} // namespace lumora::testing
