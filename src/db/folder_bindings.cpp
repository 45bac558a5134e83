/*
 * Reads folder roster bindings and folder template defaults through SQL, turns rows into structs
 * and structs into JSON, and works out which roster is in force for a folder. Most lookups build
 * their SELECT once from a column list in the header and run it on a pool reader. The effective
 * lookup tries the folder's own binding first, then climbs with folder_path_parent, one lookup per
 * step, until a binding decides or the path runs out. Paths are handled as text throughout; no
 * step asks the file system.
 */
#include "db/folder_bindings.hpp"

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

// Columns are read by position, so the indexes must follow the order of
// kFolderRosterBindingColumns. A column inserted in the middle of that list shifts every index
// after it.
FolderRosterBinding FolderRosterBinding::from_row(const Row& r) {
  return FolderRosterBinding{
      .folder_path = r.get<string>(0),
      .roster_id = r.get<int64_t>(1),
      .cascade = r.get<bool>(2),
      .version_id = r.get<optional<int64_t>>(3),
      .league = r.get<optional<string>>(4),
      .home_team = r.get<optional<string>>(5),
      .template_id = r.get<optional<int64_t>>(6),
      .created_at = r.get<string>(7),
      .updated_at = r.get<string>(8),
  };
}

FolderTemplateDefault FolderTemplateDefault::from_row(const Row& r) {
  return FolderTemplateDefault{
      .folder_path = r.get<string>(0),
      .template_id = r.get<int64_t>(1),
      .created_at = r.get<string>(2),
      .updated_at = r.get<string>(3),
  };
}

json to_json(const FolderRosterBinding& v) {
  json j = json::object();
  j["folder_path"] = json_value(v.folder_path);
  j["roster_id"] = json_value(v.roster_id);
  j["cascade"] = json_value(v.cascade);
  j["version_id"] = json_value(v.version_id);
  j["league"] = json_value(v.league);
  j["home_team"] = json_value(v.home_team);
  j["template_id"] = json_value(v.template_id);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  return j;
}

json to_json(const EffectiveRoster& v) {
  json j = json::object();
  j["roster_id"] = json_value(v.roster_id);
  j["version_id"] = json_value(v.version_id);
  j["inherited_from"] = json_value(v.inherited_from);
  j["league"] = json_value(v.league);
  j["home_team"] = json_value(v.home_team);
  j["template_id"] = json_value(v.template_id);
  return j;
}

json to_json(const FolderTemplateDefault& v) {
  json j = json::object();
  j["folder_path"] = json_value(v.folder_path);
  j["template_id"] = json_value(v.template_id);
  j["created_at"] = json_value(v.created_at);
  j["updated_at"] = json_value(v.updated_at);
  return j;
}

optional<FolderRosterBinding> folder_roster_binding_get(DbPool& pool, string_view folder_path) {
  // Formatted on the first call and reused, which works because only the bound ?1 differs between
  // calls.
  static const string sql = fmt::format(
      "SELECT {} FROM folder_roster_bindings WHERE folder_path = ?1", kFolderRosterBindingColumns);
  return pool.with_reader([&](Connection& c) {
    return query_one(c, sql, {folder_path}, FolderRosterBinding::from_row);
  });
}

std::vector<FolderRosterBinding> folder_roster_bindings_list(DbPool& pool) {
  static const string sql =
      fmt::format("SELECT {} FROM folder_roster_bindings ORDER BY folder_path ASC",
                  kFolderRosterBindingColumns);
  return pool.with_reader(
      [&](Connection& c) { return query_list(c, sql, {}, FolderRosterBinding::from_row); });
}

namespace {

// "." alone or "./…": a relative path that names the current folder first.
bool starts_with_cur_dir(string_view p) {
  return !p.empty() && p[0] == '.' && (p.size() == 1 || p[1] == '/');
}

// Leading root or "." component, then the names and ".." of the rest; empty
// and "." components inside the path count for nothing.
struct PathComponents {
  bool root = false;
  bool cur_dir = false;
  std::vector<string_view> parts;
  // Parts compare by content, so "a//b" and "a/./b" are equal, while "./a" and "a" differ through
  // cur_dir.
  bool operator==(const PathComponents&) const = default;
};

PathComponents components_of(string_view p) {
  PathComponents c;
  c.root = !p.empty() && p[0] == '/';
  c.cur_dir = !c.root && starts_with_cur_dir(p);
  string_view rest = p.substr(c.root || c.cur_dir ? 1 : 0);
  while (!rest.empty()) {
    std::size_t sep = rest.find('/');
    string_view part = rest.substr(0, sep);
    // ".." is kept as a part and not resolved: "a/../b" gives three parts.
    if (!part.empty() && part != ".") c.parts.push_back(part);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (sep == string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  return c;
}

// Removes the last component of p (after its body start) and returns it.
string_view cut_last(string_view& p, std::size_t body_start) {
  string_view body = p.substr(body_start);
  std::size_t sep = body.rfind('/');
  string_view comp = sep == string_view::npos ? body : body.substr(sep + 1);
  // The separator goes with the component: "/a/b" with body_start 1 becomes "/a" and yields "b". A
  // trailing "/" yields an empty component and loses one character.
  p.remove_suffix(comp.size() + (sep == string_view::npos ? 0 : 1));
  return comp;
}

bool counts(string_view comp) { return !comp.empty() && comp != "."; }

} // namespace

// The result is a view into the argument, so it lives only as long as that text. For example
// "/a/b/" gives "/a", "/a" gives "/", "./a" gives ".", and both "a" and "." give an empty view. As
// ".." counts as a name, "a/.." gives "a".
optional<string_view> folder_path_parent(string_view path) {
  const bool root = !path.empty() && path[0] == '/';
  const bool cur_dir = !root && starts_with_cur_dir(path);
  const std::size_t body_start = root || cur_dir ? 1 : 0;

  string_view p = path;
  for (;;) {
    if (p.size() > body_start) {
      if (counts(cut_last(p, body_start))) break; // a name or ".."
      continue;
    }
    if (root) return std::nullopt; // "/" alone
    if (cur_dir) return path.substr(0, 0);
    return std::nullopt; // empty path
  }
  // Trailing separators and "." components go; everything before stays as written.
  while (p.size() > body_start) {
    // Cuts a copy, so that a real component found at the end stays on p.
    string_view probe = p;
    if (counts(cut_last(probe, body_start))) break;
    p = probe;
  }
  return p;
}

EffectiveRoster folder_roster_binding_effective(DbPool& pool, string_view folder_path) {
  // The folder's own binding decides whether or not it cascades, since cascade only matters to
  // folders below. This is the one case that keeps version_id.
  if (auto own = folder_roster_binding_get(pool, folder_path)) {
    return EffectiveRoster{.roster_id = own->roster_id,
                           .version_id = own->version_id,
                           .inherited_from = std::nullopt,
                           .league = own->league,
                           .home_team = own->home_team,
                           .template_id = own->template_id};
  }
  string_view current = folder_path;
  for (;;) {
    optional<string_view> parent = folder_path_parent(current);
    // The climb ends above the root or when a relative path has no names left; the empty path is
    // not looked up as an ancestor. The result then has every field empty, which sets it apart
    // from a veto.
    if (!parent || parent->empty() || components_of(*parent) == components_of(current)) return {};
    // The lookup uses the parent as written, so for "/a//b/c" it asks for "/a//b" and a row stored
    // as "/a/b" is not found.
    optional<FolderRosterBinding> binding = folder_roster_binding_get(pool, *parent);
    if (!binding) {
      current = *parent;
      continue;
    }
    if (binding->cascade) {
      // A pinned version belongs to its own folder and is never inherited.
      return EffectiveRoster{.roster_id = binding->roster_id,
                             .version_id = std::nullopt,
                             .inherited_from = string(*parent),
                             .league = binding->league,
                             .home_team = binding->home_team,
                             .template_id = binding->template_id};
    }
    // A binding that does not cascade hides every binding above it.
    EffectiveRoster veto;
    // With "/s" cascading and "/s/a" not, "/s/a/x" ends here with only inherited_from = "/s/a",
    // while "/s/y" gets the roster of "/s".
    veto.inherited_from = string(*parent);
    return veto;
  }
}

// Looks at this exact path only; ancestors are not searched, unlike the effective roster.
optional<FolderTemplateDefault> load_folder_template_default(DbPool& pool,
                                                             string_view folder_path) {
  static const string sql =
      fmt::format("SELECT {} FROM folder_template_defaults WHERE folder_path = ?1",
                  kFolderTemplateDefaultColumns);
  return pool.with_reader([&](Connection& c) {
    return query_one(c, sql, {folder_path}, FolderTemplateDefault::from_row);
  });
}

const string& folder_template_defaults_list_sql() {
  static const string sql =
      fmt::format("SELECT {} FROM folder_template_defaults ORDER BY folder_path ASC",
                  kFolderTemplateDefaultColumns);
  return sql;
}

// Steps the statement to its end, so it must have its parameters bound, if it has them, and select
// the columns in the order from_row reads.
std::vector<FolderTemplateDefault> folder_template_default_rows_collect(Statement& stmt) {
  std::vector<FolderTemplateDefault> out;
  while (stmt.step())
    out.push_back(FolderTemplateDefault::from_row(stmt.row()));
  return out;
}

} // namespace lumora::db
