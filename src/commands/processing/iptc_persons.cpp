// Person names already written in photos (XMP PersonInImage): recorded per job
// photo as the truth the calibration report measures against, listed per
// photo, and read from loose files for new people's names.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/processing/review.hpp"
#include "core/args.hpp"
#include "db/detections.hpp"
#include "db/query.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool.hpp"
#include "exif/read.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "processing/browse_formats.hpp"

namespace lumora::processing {
namespace {

// Reads person names out of photo files with ExifTool and serves them to the page or stores them
// per job photo. read_person_names asks ExifTool once for a whole list of paths and returns one
// list of names per path at the same index, which both of its callers rely on. Ingesting looks
// each name up among the known subjects and stores it with or without a match, and the listing
// command reads the stored rows back. Names::First keeps at most one name per file, Names::All
// keeps them all.
enum class Names { All, First };

// The names of each file, in the order of paths; a file ExifTool gave no
// answer for has none.
std::vector<std::vector<std::string>> read_person_names(const std::filesystem::path& program,
                                                        const std::vector<std::string>& paths,
                                                        Names which) {
  const json elements = exif::exiftool_json_read(
      program, {"-charset", "filename=utf8", "-XMP:PersonInImage", "-XMP:PersonInImageName"},
      paths);
  std::map<std::string, std::vector<std::string>> by_source;
  for (const json& element : elements) {
    if (!element.is_object()) continue;
    std::string source;
    if (auto it = element.find("SourceFile"); it != element.end() && it->is_string())
      source = it->get<std::string>();
    auto names_of = [&](const char* tag) -> std::vector<std::string> {
      auto it = element.find(tag);
      if (it == element.end()) return {};
      if (which == Names::All) return exif::exif_value_names(*it);
      auto first = exif::exif_value_first_name(*it);
      return first ? std::vector<std::string>{*first} : std::vector<std::string>{};
    };
    std::vector<std::string> names = names_of("PersonInImage");
    // A fallback, not a merge: PersonInImageName counts only when PersonInImage gave no name.
    if (names.empty()) names = names_of("PersonInImageName");
    by_source.insert_or_assign(std::move(source), std::move(names));
  }

  // SourceFile echoes the argument as sent; a name that is not UTF-8 comes back
  // with "?" for each stray byte, which is used only when no other file prints
  // the same. Never by file name alone: that hands one photo another's names.
  std::vector<std::string> sent;
  // Tells whether a printed name is unique among the paths. If two names differ only in a stray
  // byte and both print as "a?.jpg", the count is 2 and neither file gets names by that route.
  std::map<std::string, int> printed_count;
  for (const std::string& path : paths) {
    sent.push_back(exif::file_argument(path));
    ++printed_count[exif::exiftool_printed_name(sent.back())];
  }
  // Sized up front, so a path skipped below keeps an empty list and the indexes still line up.
  std::vector<std::vector<std::string>> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto it = by_source.find(sent[i]); it != by_source.end()) {
      // Copied, not moved, because the same path may occur twice in the list.
      out[i] = it->second;
      continue;
    }
    const std::string printed = exif::exiftool_printed_name(sent[i]);
    // If the printed form equals the one sent, the lookup above has already failed for it.
    if (printed == sent[i] || printed_count[printed] > 1) continue;
    if (auto it = by_source.find(printed); it != by_source.end()) out[i] = it->second;
  }
  return out;
}

json processing_ingest_iptc_persons(AppState& app, const Args& args) {
  const auto job_id = args.required<std::int64_t>("jobId");
  auto& pool = args.state(app.db, "pool");
  json result;
  result["job_id"] = job_id;
  const auto photos = pool.with_writer(
      [&](db::Connection& c) { return db::job_unscanned_photos_collect(c, job_id); });
  // Nothing left to scan: the answer has the same keys, all zero, and ExifTool is not run.
  if (photos.empty()) {
    for (const char* key :
         {"photos_scanned", "names_extracted", "names_resolved", "names_unresolved"})
      result[key] = 0;
    return result;
  }
  const auto organization_id = pool.with_writer([&](db::Connection& c) {
    return db::query_scalar<std::int64_t>(c, "SELECT organization_id FROM jobs WHERE id = ?1",
                                          {job_id});
  });
  // The roster's subject wins over a namesake elsewhere in the organization.
  std::unordered_map<std::string, std::int64_t> by_name;
  for (auto& [name, id] : pool.with_writer(
           [&](db::Connection& c) { return db::job_roster_subject_names_collect(c, job_id); }))
    by_name.insert_or_assign(std::move(name), id);
  // Must come after the roster loop, because try_emplace leaves an existing entry alone. A name
  // with id 5 on the roster and 9 in the organization stays 5.
  for (auto& [name, id] : pool.with_writer([&](db::Connection& c) {
         return db::organization_subject_names_collect(c, organization_id);
       }))
    by_name.try_emplace(std::move(name), id);

  std::vector<std::string> paths;
  for (const auto& photo : photos)
    paths.push_back(photo.second);
  // Runs before the writer is taken for storing, so that lock is not held while ExifTool reads the
  // files.
  const auto names = read_person_names(browse::exiftool_program(), paths, Names::All);

  std::int64_t extracted = 0, resolved = 0, unresolved = 0;
  pool.with_writer([&](db::Connection& c) {
    db::transaction(c, [&] {
      for (std::size_t i = 0; i < photos.size(); ++i) {
        for (const std::string& name : names[i]) {
          std::optional<std::int64_t> subject;
          // The match is exact: a difference in case or spacing leaves the name unresolved.
          if (auto it = by_name.find(name); it != by_name.end()) subject = it->second;
          // Counts names, not people, so extracted is the sum of the other two: four names with
          // three found give 4, 3 and 1.
          ++(subject ? resolved : unresolved);
          ++extracted;
          // An unresolved name is stored too, with no subject.
          db::photo_iptc_person_insert(c, photos[i].first, name, subject);
        }
      }
    });
  });
  result["photos_scanned"] = photos.size();
  result["names_extracted"] = extracted;
  result["names_resolved"] = resolved;
  result["names_unresolved"] = unresolved;
  return result;
}

json processing_photo_iptc_persons(AppState& app, const Args& args) {
  const auto photo_id = args.required<std::int64_t>("photoId");
  return args.state(app.db, "pool").with_reader([&](db::Connection& c) {
    json out = json::array();
    for (const auto& row : db::photo_iptc_person_rows_collect(c, photo_id))
      out.push_back(db::to_json(row));
    return out;
  });
}

json processing_read_person_in_image(AppState&, const Args& args) {
  const auto paths = args.required<std::vector<std::string>>("filePaths");
  for (const std::string& path : paths)
    require_page_path(path, PageUse::Photo);
  const auto program = browse::exiftool_program();
  json out = json::array();
  if (paths.empty()) return out;
  const auto names = read_person_names(program, paths, Names::First);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    json read;
    read["file_path"] = paths[i];
    // Null tells the page that the file gave no name; the entry itself is still sent, so the
    // answer has one per path.
    read["person_in_image"] = names[i].empty() ? json(nullptr) : json(names[i].front());
    out.push_back(std::move(read));
  }
  return out;
}

} // namespace

void register_iptc_persons(CommandTable& table) {
  table.add("processing_ingest_iptc_persons", processing_ingest_iptc_persons);
  table.add("processing_photo_iptc_persons", processing_photo_iptc_persons);
  table.add("processing_read_person_in_image", processing_read_person_in_image);
}

} // namespace lumora::processing
