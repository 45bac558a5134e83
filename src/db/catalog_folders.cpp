/*
 * Derives folder lists, root counts and totals from the paths in cat_file_instances, and only
 * reads. Most of the grouping is done in SQL; the folders outside the roots are tallied in C++,
 * because a file's group there depends on where its drive's roots lie. An empty root path or
 * parent stands for the whole drive or its top and takes a query of its own. Assets are counted
 * once per group while bytes are summed over every file, so the asset counts of several folders
 * can add up to more than their drive holds.
 */
#include "db/catalog_folders.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "db/query.hpp"
#include "db/record_json.hpp"

namespace lumora::db {

using std::int64_t;
using std::optional;
using std::string;
using std::string_view;

json to_json(const CatalogRoot& r) {
  json j = json::object();
  j["volume_id"] = r.volume_id;
  j["rel_path"] = json_text(r.rel_path);
  j["label"] = json_text(r.label);
  j["asset_count"] = r.asset_count;
  j["bytes"] = r.bytes;
  j["last_indexed_at"] = json_value(r.last_indexed_at);
  return j;
}

json to_json(const CatalogFolder& f) {
  json j = json::object();
  j["volume_id"] = f.volume_id;
  j["folder"] = json_text(f.folder);
  j["asset_count"] = f.asset_count;
  j["bytes"] = f.bytes;
  return j;
}

json to_json(const CatalogSubfolder& s) {
  json j = json::object();
  j["volume_id"] = s.volume_id;
  j["path"] = json_text(s.path);
  j["name"] = json_text(s.name);
  j["asset_count"] = s.asset_count;
  j["bytes"] = s.bytes;
  j["has_children"] = s.has_children;
  return j;
}

json to_json(const CatalogStats& s) {
  json j = json::object();
  j["asset_count"] = s.asset_count;
  j["instance_count"] = s.instance_count;
  j["volume_count"] = s.volume_count;
  j["derivative_bytes"] = s.derivative_bytes;
  // Created as an array so that a catalog without files sends [] rather than null. Each brace list
  // of name and value pairs becomes an object.
  json drives = json::array();
  for (const CatalogDriveTotal& d : s.drives)
    drives.push_back(
        {{"volume_id", d.volume_id}, {"asset_count", d.asset_count}, {"bytes", d.bytes}});
  j["drives"] = std::move(drives);
  return j;
}

// Reads all the roots first, then counts them one at a time with two reusable statements. Where
// one root lies inside another, a file in the inner one counts for both.
std::vector<CatalogRoot> cat_roots_with_counts(Connection& conn) {
  auto roots = query_list(conn,
                          "SELECT volume_id, rel_path, label, last_indexed_at FROM cat_roots "
                          "ORDER BY volume_id, rel_path",
                          {}, [](const Row& r) {
                            CatalogRoot root;
                            root.volume_id = r.get<int64_t>(0);
                            root.rel_path = r.get<string>(1);
                            root.label = r.get<string>(2);
                            root.last_indexed_at = r.get<optional<string>>(3);
                            return root;
                          });
  if (roots.empty()) return roots;
  // A whole-drive root needs its own statement: with an empty path the range below would run from
  // "/" to "0" and miss ordinary relative paths.
  Statement whole = conn.prepare(
      "SELECT COUNT(DISTINCT i.asset_id), COALESCE(SUM(i.bytes), 0) FROM cat_file_instances i "
      "WHERE i.volume_id = ?1");
  // The byte range [root/, root0) is the root's folder and everything below
  // it, case kept ('0' is the byte after '/').
  Statement folder = conn.prepare(
      "SELECT COUNT(DISTINCT i.asset_id), COALESCE(SUM(i.bytes), 0) FROM cat_file_instances i "
      "WHERE i.volume_id = ?1 AND i.rel_path >= ?2 || '/' AND i.rel_path < ?2 || '0'");
  for (CatalogRoot& root : roots) {
    // For the root "Shoots" the folder statement takes "Shoots/a.raf" but neither "Shoots2/a.raf"
    // nor "Shoots-old/a.raf". The two statements differ in their number of parameters, so the
    // binding follows the same test.
    Statement& count = root.rel_path.empty() ? whole : folder;
    if (root.rel_path.empty())
      count.bind({root.volume_id});
    else
      count.bind({root.volume_id, root.rel_path});
    if (count.step()) {
      root.asset_count = count.row().get<int64_t>(0);
      root.bytes = count.row().get<int64_t>(1);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // root depends on this.
    count.reset();
  }
  return roots;
}

// "Shoots/2024/a.raf" is cut before its first slash to "Shoots"; "a.raf" has no slash and falls
// under "". An asset with copies in two top folders counts in each.
std::vector<CatalogFolder> cat_folders_by_volume(Connection& conn) {
  return query_list(
      conn,
      "SELECT i.volume_id, CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, "
      "instr(i.rel_path, '/') - 1) ELSE '' END AS folder, COUNT(DISTINCT i.asset_id) AS assets, "
      "COALESCE(SUM(i.bytes), 0) AS bytes FROM cat_file_instances i GROUP BY i.volume_id, folder "
      "ORDER BY i.volume_id, folder",
      {}, [](const Row& r) {
        return CatalogFolder{r.get<int64_t>(0), r.get<string>(1), r.get<int64_t>(2),
                             r.get<int64_t>(3)};
      });
}

namespace {

// What cat_folders_outside_roots knows of one drive. A whole-drive root sets whole, which
// overrides the two sets.
struct DriveRoots {
  std::set<string> roots;
  std::set<string> above; // folders with a root somewhere below them
  bool whole = false;
};

// The folders from the first component down to the file's own folder.
std::vector<string_view> folders_of(string_view rel_path) {
  // "a/b/c.jpg" gives "a" and "a/b"; a file at the drive's top gives nothing. Given a root's path,
  // it yields the folders above that root without the root itself. The views point into rel_path,
  // which must outlive them.
  std::vector<string_view> out;
  for (auto slash = rel_path.find('/'); slash != string_view::npos;
       slash = rel_path.find('/', slash + 1))
    out.push_back(rel_path.substr(0, slash));
  return out;
}

} // namespace

std::vector<CatalogFolder> cat_folders_outside_roots(Connection& conn) {
  std::map<int64_t, DriveRoots> drives;
  for (auto& [volume_id, rel_path] :
       query_list(conn, "SELECT volume_id, rel_path FROM cat_roots", {},
                  [](const Row& r) { return std::pair(r.get<int64_t>(0), r.get<string>(1)); })) {
    DriveRoots& d = drives[volume_id];
    if (rel_path.empty()) d.whole = true;
    // The views are copied into above before rel_path is moved into roots; the other way round
    // they would refer to a moved-from string.
    for (string_view f : folders_of(rel_path))
      d.above.emplace(f);
    d.roots.insert(std::move(rel_path));
  }
  // Static, so that the reference roots_of returns for a drive without roots stays valid.
  static const DriveRoots kNoRoots;
  const auto roots_of = [&](int64_t volume_id) -> const DriveRoots& {
    const auto it = drives.find(volume_id);
    return it == drives.end() ? kNoRoots : it->second;
  };
  // The file's folders, top first, when it lies outside every root of its drive.
  const auto outside = [](const DriveRoots& d, string_view rel_path) {
    // Two results must be kept apart: no value means the file lies in a root, while an empty list
    // means it lies outside, directly at the drive's top.
    std::optional<std::vector<string_view>> folders;
    if (d.whole) return folders;
    folders = folders_of(rel_path);
    // One root among the file's folders is enough: with the root "A", "A/B/c.jpg" is inside
    // because of "A".
    for (string_view folder : *folders)
      if (d.roots.count(string(folder))) return std::optional<std::vector<string_view>>();
    return folders;
  };
  // Two passes over the rows, none of them kept: the first finds the folders
  // above a root that hold files of their own outside every root.
  std::set<std::pair<int64_t, string>> holding;
  Statement paths = conn.prepare("SELECT volume_id, rel_path FROM cat_file_instances");
  while (paths.step()) {
    const int64_t volume_id = paths.row().get<int64_t>(0);
    const DriveRoots& d = roots_of(volume_id);
    // Only a folder above a root can end up in holding, so a drive without such folders skips the
    // path work.
    if (d.above.empty()) continue;
    const string rel_path = paths.row().get<string>(1);
    const auto folders = outside(d, rel_path);
    // The last folder is the file's own. The empty test comes first, as back() needs an element.
    if (folders && !folders->empty() && d.above.count(string(folders->back())))
      holding.emplace(volume_id, string(folders->back()));
  }
  // The set makes an asset with several files in the group count once, while bytes adds up each
  // file.
  struct Tally {
    std::set<int64_t> assets;
    int64_t bytes = 0;
  };
  // Ordered by drive and then folder, which gives the result its order without a sort.
  std::map<std::pair<int64_t, string>, Tally> tallies;
  Statement files =
      conn.prepare("SELECT volume_id, rel_path, asset_id, bytes FROM cat_file_instances");
  while (files.step()) {
    const int64_t volume_id = files.row().get<int64_t>(0);
    const DriveRoots& d = roots_of(volume_id);
    const string rel_path = files.row().get<string>(1);
    const auto folders = outside(d, rel_path);
    if (!folders) continue;
    // Stays "" only for files at the drive's top. A file in a folder always finds a group, given
    // the same rows in both passes: its own folder either has no root below it or was put in
    // holding by the first pass.
    string group;
    // With the root "A/B", the file "A/x/p.jpg" passes over "A" and lands in "A/x". If "A/q.jpg"
    // exists too, "A" is in holding and takes both files.
    for (string_view folder : *folders) {
      string name(folder);
      if (!d.above.count(name) || holding.count({volume_id, name})) {
        group = std::move(name);
        break;
      }
    }
    Tally& t = tallies[{volume_id, group}];
    t.assets.insert(files.row().get<int64_t>(2));
    t.bytes += files.row().get<int64_t>(3);
  }
  std::vector<CatalogFolder> out;
  out.reserve(tallies.size());
  for (const auto& [key, t] : tallies)
    out.push_back(
        CatalogFolder{key.first, key.second, static_cast<int64_t>(t.assets.size()), t.bytes});
  return out;
}

// For the parent "Shoots", "Shoots/2024/May/a.raf" is read from character 8 on, as
// "2024/May/a.raf". The child is "2024", and the slash still left in "May/a.raf" sets
// has_children.
std::vector<CatalogSubfolder> cat_subfolders(Connection& conn, int64_t volume_id,
                                             string_view parent) {
  // The rest of a path after parent and its "/"; SQLite counts the start in
  // characters, so it is counted by SQLite too (length of the bound parent).
  const string_view start = parent.empty() ? "1" : "(length(?2) + 2)";
  const string rest = fmt::format("substr(i.rel_path, {})", start);
  const string below =
      parent.empty() ? string() : string(" AND i.rel_path >= ?2 || '/' AND i.rel_path < ?2 || '0'");
  // Only fixed SQL fragments are formatted in; the parent itself is bound. Names that differ in
  // case stay separate groups, and the second sort key gives them a fixed order.
  const string sql = fmt::format(
      "SELECT substr({0}, 1, instr({0}, '/') - 1) AS name, COUNT(DISTINCT i.asset_id) AS assets, "
      "COALESCE(SUM(i.bytes), 0) AS bytes, MAX(CASE WHEN instr(substr({0}, instr({0}, '/') + 1), "
      "'/') > 0 THEN 1 ELSE 0 END) AS has_children FROM cat_file_instances i WHERE i.volume_id = "
      "?1{1} AND instr({0}, '/') > 0 GROUP BY name ORDER BY name COLLATE NOCASE, name",
      rest, below);
  // ?2 appears in the SQL only with a parent, so it is bound only then.
  Params params{volume_id};
  if (!parent.empty()) params.add(parent);
  const string prefix = parent.empty() ? string() : string(parent) + "/";
  return query_list(conn, sql, params, [&](const Row& r) {
    CatalogSubfolder s;
    s.volume_id = volume_id;
    s.name = r.get<string>(0);
    s.path = prefix + s.name;
    s.asset_count = r.get<int64_t>(1);
    s.bytes = r.get<int64_t>(2);
    s.has_children = r.get<int64_t>(3) > 0;
    return s;
  });
}

CatalogStats cat_stats(Connection& conn) {
  CatalogStats s;
  s.asset_count = query_scalar<int64_t>(conn, "SELECT COUNT(*) FROM cat_assets");
  s.instance_count = query_scalar<int64_t>(conn, "SELECT COUNT(*) FROM cat_file_instances");
  s.volume_count = query_scalar<int64_t>(conn, "SELECT COUNT(*) FROM cat_volumes");
  s.derivative_bytes =
      query_scalar<int64_t>(conn, "SELECT COALESCE(SUM(bytes), 0) FROM cat_derivatives");
  // An asset with files on two drives counts for both, so these counts can add up to more than
  // asset_count.
  s.drives = query_list(
      conn,
      "SELECT volume_id, COUNT(DISTINCT asset_id), COALESCE(SUM(bytes), 0) FROM "
      "cat_file_instances GROUP BY volume_id ORDER BY volume_id",
      {}, [](const Row& r) {
        return CatalogDriveTotal{r.get<int64_t>(0), r.get<int64_t>(1), r.get<int64_t>(2)};
      });
  return s;
}

} // namespace lumora::db
