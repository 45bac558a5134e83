/*
 * Copies catalogued photos to a folder or file the user names and writes metadata into exported
 * previews. The batch export handles assets one by one: an original is taken from a reachable
 * instance, a preview from the catalog's derivative, and both go through a temporary file to a
 * free name. Metadata is added only after the copy stands under its final name, first by copying
 * tags from a reachable original, else from the database columns. A failed copy of one asset is
 * recorded and the batch goes on, whereas a database error while looking up an asset's files ends
 * it. The single-file export writes to the exact path given and only logs metadata failures.
 */
#include "processing/catalog/export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/catalog.hpp"
#include "db/query.hpp"
#include "db/record_json.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/metadata_write.hpp"
#include "logging/log.hpp"
#include "processing/catalog/volume_identity.hpp"
#include "processing/ingest_copy.hpp"
#include "processing/rename_place.hpp"

namespace lumora::processing::catalog {

namespace fs = std::filesystem;
using std::int64_t;
using std::optional;
using std::string;

namespace {

constexpr std::string_view kLogTarget = "lumora_local_lib::commands::catalog";
// Bounds the search for a free name, so a crowded folder ends in an error instead of an endless
// loop.
constexpr unsigned kMaxFreeNameAttempts = 10000;

// Follows links, so a link to a regular file counts; a folder, a missing file or a dangling link
// does not.
bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Turns database errors into CommandError, the type callers of the exports expect, and lets other
// exceptions through. The step's own return type is kept, void included.
template <class F> auto db_step(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const db::Error& e) {
    throw CommandError(e.what());
  }
}

// The instance's file when its drive is the catalog's and is plugged in.
optional<fs::path> reachable(const std::vector<db::CatalogVolume>& volumes, int64_t volume_id,
                             const string& rel_path) {
  for (const db::CatalogVolume& v : volumes) {
    if (v.id != volume_id) continue;
    // An offline drive may still have an old mount path on record, so the path alone is not
    // enough.
    if (!v.is_online || !v.mount_path || v.mount_path->empty()) return std::nullopt;
    string mount = *v.mount_path;
    // Stripping the slashes keeps the join to a single one: "/media/a/" and "DCIM/1.jpg" give
    // "/media/a/DCIM/1.jpg". A mount of "/" becomes empty and still gives an absolute path.
    while (mount.ends_with('/'))
      mount.pop_back();
    fs::path path(mount + "/" + rel_path);
    // The online flag is only what the catalog last recorded, so the file is looked up on disk as
    // well.
    if (regular_file_at(path)) return path;
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_jpeg_extension(const string& rel_path) {
  const auto dot = rel_path.rfind('.');
  if (dot == string::npos) return false;
  const string ext = ascii_lower(rel_path.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg";
}

// Reads a JSON array of strings from a text column without throwing. Null, malformed JSON and
// anything but an array give an empty list, and a single entry that is not a string discards the
// whole list: ["Ann", 3] yields nothing, not "Ann".
std::vector<string> text_list(const optional<string>& stored) {
  std::vector<string> out;
  if (!stored) return out;
  const json parsed = json::parse(*stored, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const json& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<string>());
  }
  return out;
}

// One asset's metadata, read in a single query. The order of texts ties together three places: the
// SELECT in db_bake (columns 3 to 11), this array and kTextTags. Changing one alone would write
// values under the wrong tag.
struct AssetColumns {
  std::vector<string> people, keywords, supp_categories, personality;
  optional<int64_t> capture_at;
  // caption, headline, title, city, state, location, creator, category, event
  std::array<optional<string>, 9> texts;
};

// The XMP tags of the texts above; the metadata writer adds each IPTC twin.
constexpr std::array<std::string_view, 9> kTextTags = {
    "XMP-dc:Description", "XMP-photoshop:Headline", "XMP-dc:Title",
    "XMP-photoshop:City", "XMP-photoshop:State",    "XMP-iptcCore:Location",
    "XMP-dc:Creator",     "XMP-photoshop:Category", "XMP-iptcExt:Event"};

// Formats seconds since 1970 in UTC in the EXIF date layout: 86399 becomes "1970:01:01 23:59:59".
// Gives none when the value has no calendar date that fits std::tm.
optional<string> capture_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return std::nullopt;
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm) == 0) return std::nullopt;
  return string(buf);
}

// Collects the asset's filled columns as tag fields and writes them in one ExifTool call. Failures
// are thrown as runtime_error naming the asset or ExifTool, so that callers can put the text
// straight into their own message.
void db_bake(db::DbPool& pool, int64_t asset_id, const fs::path& target) {
  optional<AssetColumns> row;
  try {
    row = pool.with_reader([&](db::Connection& c) {
      return db::query_one(
          c,
          "SELECT people, keywords, capture_at, caption, headline, title, city, state, location, "
          "creator, category, event, supp_categories, personality FROM cat_assets WHERE id = ?1",
          {asset_id}, [](const db::Row& r) {
            AssetColumns a;
            a.people = text_list(r.get<optional<string>>(0));
            a.keywords = text_list(r.get<optional<string>>(1));
            a.capture_at = r.get<optional<int64_t>>(2);
            for (int i = 0; i < 9; ++i)
              a.texts[i] = r.get<optional<string>>(3 + i);
            a.supp_categories = text_list(r.get<optional<string>>(12));
            a.personality = text_list(r.get<optional<string>>(13));
            return a;
          });
    });
  } catch (const db::Error& e) {
    throw std::runtime_error(fmt::format("asset {}: {}", asset_id, e.what()));
  }
  if (!row) throw std::runtime_error(fmt::format("asset {}: {}", asset_id, db::kNoRowsText));

  std::vector<vyn::WriteField> fields;
  // The last member is true for tags written once per list entry, false for those with a single
  // value. Three people thus become three fields of the same tag.
  for (const string& p : row->people)
    fields.push_back({"XMP-iptcExt:PersonInImage", p, true});
  for (const string& k : row->keywords)
    fields.push_back({"XMP-dc:Subject", k, true});
  // A missing or unformattable capture time leaves the tag out instead of failing the whole write.
  if (row->capture_at)
    if (auto when = capture_text(*row->capture_at))
      fields.push_back({"ExifIFD:DateTimeOriginal", *when, false});
  for (std::size_t i = 0; i < kTextTags.size(); ++i) {
    if (!row->texts[i]) continue;
    // Text made only of white space counts as not catalogued, so no blank tag is written.
    const string value(trim_ascii_white_space(*row->texts[i]));
    if (!value.empty()) fields.push_back({string(kTextTags[i]), value, false});
  }
  for (const string& c : row->supp_categories) {
    const string value(trim_ascii_white_space(c));
    if (!value.empty()) fields.push_back({"XMP-photoshop:SupplementalCategories", value, true});
  }
  for (const string& p : row->personality) {
    const string value(trim_ascii_white_space(p));
    if (!value.empty()) fields.push_back({"XMP-getty:Personality", value, true});
  }
  if (fields.empty()) return; // nothing catalogued: the preview stays as rendered

  const optional<fs::path> program = exif::exiftool_path();
  if (!program) throw std::runtime_error("ExifTool was not found");
  const exif::WriteOutcome outcome = exif::exiftool_write_one(*program, target.native(), fields);
  if (!outcome.ok)
    throw std::runtime_error(fmt::format("exiftool: {}", outcome.error.value_or("write failed")));
}

} // namespace

json to_json(const CatalogExportResult& r) {
  json j = json::object();
  j["files_exported"] = r.files_exported;
  j["assets_skipped"] = r.assets_skipped;
  j["errors"] = db::json_value(r.errors);
  return j;
}

string free_name_candidate(std::string_view name, unsigned attempt) {
  if (attempt == 0) return string(name);
  // Attempt n carries the number n + 1, because the plain name counts as the first: attempt 1
  // yields " 2". The number goes before the extension, so the file type stays recognisable.
  const NameSplit split = split_file_name(name);
  return fmt::format("{} {}{}", split.stem, attempt + 1, split.extension);
}

// Builds the copy under a temporary name and gives it a final name only once contents, permission
// bits and sync have succeeded. A failure on the way therefore leaves no partial file under a name
// the user would take for a photo.
fs::path copy_to_free_name(const fs::path& source, const fs::path& folder, const string& name) {
  struct stat info {};
  UniqueFd from = open_user_file(source, &info);
  // The temporary file sits in the destination folder itself, so giving it its final name need not
  // move data between file systems. mkostemp fills in the X characters within pattern, and
  // O_CLOEXEC keeps the descriptor from programs started meanwhile.
  string pattern = path_text(folder / ".lumora-export-XXXXXX");
  UniqueFd to(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!to) throw std::system_error(errno, std::generic_category(), pattern);
  const fs::path temp(pattern);
  try {
    // mkostemp creates the file readable and writable by the owner alone, so the source's bits
    // have to be set explicitly. The mask drops the file type from st_mode.
    if (::fchmod(to.get(), info.st_mode & 07777) != 0)
      throw std::system_error(errno, std::generic_category(), pattern);
    copy_file_contents(from.get(), to.get(), source, temp);
    if (::fsync(to.get()) != 0) throw std::system_error(errno, std::generic_category(), pattern);
    to.reset();
    // Called with rising attempt numbers; an empty answer means that the names are used up.
    const NameRule names = [&](unsigned attempt) -> optional<fs::path> {
      if (attempt >= kMaxFreeNameAttempts) return std::nullopt;
      return folder / free_name_candidate(name, attempt);
    };
    return place_without_replacing(temp, names);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

// Chooses between two ways of filling target: tags from an original, or db_bake. A database error
// while looking for an original counts as having none, so the bake still gets its try.
void embed_catalog_metadata(db::DbPool& pool, int64_t asset_id, const fs::path& target) {
  optional<fs::path> source;
  try {
    const std::vector<db::CatalogVolume> volumes =
        pool.with_reader([](db::Connection& c) { return catalog_volumes_list(c); });
    const auto instances = pool.with_reader([&](db::Connection& c) {
      return db::query_list(
          c, "SELECT volume_id, rel_path FROM cat_file_instances WHERE asset_id = ?1", {asset_id},
          [](const db::Row& r) {
            return std::pair{r.get<int64_t>(0), r.get<string>(1)};
          });
    });
    // The first reachable file that is not a JPEG, kept as a fallback while the loop goes on
    // looking for a JPEG, which ends the search at once.
    optional<fs::path> any;
    for (const auto& [volume, rel] : instances) {
      const optional<fs::path> path = reachable(volumes, volume, rel);
      if (!path) continue;
      if (has_jpeg_extension(rel)) {
        source = path;
        break;
      }
      if (!any) any = path;
    }
    if (!source) source = any;
  } catch (const db::Error&) {
    source.reset(); // no full copy: the columns are baked
  }
  if (source) {
    const optional<fs::path> program = exif::exiftool_path();
    // Throws instead of falling back, since the bake needs ExifTool as well and would fail the
    // same way.
    if (!program) throw std::runtime_error("ExifTool was not found");
    try {
      exif::exiftool_tags_from_file(
          *program, *source,
          {"IFD0:Orientation", "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"}, target, false);
      return;
    } catch (const std::exception& e) {
      // A failed tag copy is only logged; control then drops to the bake below, which is also
      // where an asset without a reachable original arrives.
      log::warn(kLogTarget, "full metadata copy from {} failed ({}); falling back to DB bake",
                path_text(*source), e.what());
    }
  }
  db_bake(pool, asset_id, target);
}

CatalogExportResult catalog_export_assets(db::DbPool& pool, const ExportRequest& req) {
  // Checked before any folder is created, so a request with an unknown kind leaves nothing on
  // disk.
  if (req.kind != "original" && req.kind != "preview")
    throw CommandError(fmt::format("unknown export kind: {}", lossy_utf8(req.kind)));
  return blocking_step("catalog export task join", [&] {
    const fs::path dest(req.dest_dir);
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) throw CommandError(fmt::format("creating {}", lossy_utf8(req.dest_dir)));
    // Read once for the whole run: a drive the catalog marks online later is not noticed, while
    // one that is unplugged is, because reachable() looks for each file on disk.
    const std::vector<db::CatalogVolume> volumes = db_step([&] {
      return pool.with_reader([](db::Connection& c) { return catalog_volumes_list(c); });
    });
    CatalogExportResult r;
    auto fail = [&](string text) {
      // Beyond the limit the text is dropped, but assets_skipped keeps counting, so the number of
      // skipped assets stays right even when the list of errors is cut short.
      if (r.errors.size() < kMaxExportErrors) r.errors.push_back(std::move(text));
    };
    // An id listed twice is exported twice; the second copy gets the next free name.
    for (const int64_t id : req.asset_ids) {
      if (req.kind == "preview") {
        optional<string> preview, filename;
        db_step([&] {
          pool.with_reader([&](db::Connection& c) {
            // A database error here ends the export through db_step, while one in the name query
            // below only costs the file its proper name.
            preview = db::cat_derivative_path(c, id, "preview");
            try {
              filename = db::query_one(
                  c,
                  "SELECT filename FROM cat_file_instances WHERE asset_id = ?1 ORDER BY id LIMIT 1",
                  {id}, [](const db::Row& row) { return row.get<string>(0); });
            } catch (const db::Error&) {
              filename.reset(); // a missing name gives "photo"
            }
          });
        });
        if (!preview) {
          ++r.assets_skipped;
          continue;
        }
        string stem = "photo";
        if (filename) {
          const auto dot = filename->rfind('.');
          // "IMG_1.CR3" gives the stem "IMG_1" and so the file "IMG_1_preview.jpg".
          stem = dot == string::npos ? *filename : filename->substr(0, dot);
        }
        const string name = fmt::format("{}_preview.jpg", stem);
        fs::path written;
        try {
          written = copy_to_free_name(fs::path(*preview), dest, name);
        } catch (const std::exception& e) {
          fail(fmt::format("{}: {}", lossy_utf8(name), file_failure_cause(e)));
          ++r.assets_skipped;
          continue;
        }
        // Counted before the metadata step: if that fails, the preview stays in place as exported,
        // and the asset shows up in errors but not in assets_skipped.
        ++r.files_exported;
        try {
          embed_catalog_metadata(pool, id, written);
        } catch (const std::exception& e) {
          log::warn(kLogTarget, "export metadata of asset {}: {}", id, error_chain_text(e));
          fail(fmt::format("{} metadata: {}", lossy_utf8(name), e.what()));
        }
        continue;
      }
      const std::vector<db::CatalogInstance> instances = db_step([&] {
        return pool.with_reader(
            [&](db::Connection& c) { return db::cat_instances_of_asset(c, id); });
      });
      // Points into instances, which must stay unchanged while ready is in use; both live for one
      // turn of the loop.
      struct Reachable {
        const db::CatalogInstance* instance;
        fs::path path;
      };
      std::vector<Reachable> ready;
      for (const db::CatalogInstance& i : instances)
        if (auto path = reachable(volumes, i.volume_id, i.rel_path)) ready.push_back({&i, *path});
      if (ready.empty()) {
        ++r.assets_skipped;
        continue;
      }
      // The preference only changes which copy is taken. When no reachable copy matches the drive
      // and folder asked for, this first one is exported instead of skipping the asset.
      const Reachable* chosen = &ready.front();
      if (req.prefer_volume_id) {
        for (const Reachable& c : ready) {
          if (c.instance->volume_id != *req.prefer_volume_id) continue;
          if (req.prefer_folder) {
            const string& f = *req.prefer_folder;
            const string& rel = c.instance->rel_path;
            // The added slash keeps the match to whole folder names: "2023/trip" takes
            // "2023/trip/a.jpg" but not "2023/trip2/a.jpg". An empty folder accepts the whole
            // drive, and equality accepts a path that names the file itself.
            if (!(f.empty() || rel == f || rel.starts_with(f + "/"))) continue;
          }
          chosen = &c;
          break;
        }
      }
      try {
        // The returned path is not needed, as originals get no metadata written into them.
        copy_to_free_name(chosen->path, dest, chosen->instance->filename);
        ++r.files_exported;
      } catch (const std::exception& e) {
        fail(fmt::format("{}: {}", lossy_utf8(chosen->instance->filename), file_failure_cause(e)));
        ++r.assets_skipped;
      }
    }
    return r;
  });
}

void catalog_export_file(db::DbPool& pool, const string& src_path, const string& dest_path,
                         optional<int64_t> asset_id) {
  struct stat src {};
  if (::stat(src_path.c_str(), &src) != 0 || !S_ISREG(src.st_mode))
    throw CommandError(fmt::format("source not found: {}", lossy_utf8(src_path)));
  const fs::path dest(dest_path);
  // A bare file name has no parent, and creating an empty path would be reported as an error.
  if (dest.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec)
      throw CommandError(
          fmt::format("creating {}: {}", path_text(dest.parent_path()), ec.message()));
  }
  blocking_step("export task join", [&] {
    // Returns the exception for the caller to throw, so that open, same-file and copy failures all
    // share one wording.
    const auto copy_failed = [&](const std::string& cause) {
      return CommandError(fmt::format("copy to {}: {}", lossy_utf8(dest_path), cause));
    };
    UniqueFd from;
    struct stat info {};
    try {
      // Opened before the destination is touched. The same descriptor serves the identity check
      // and the copy, so both concern one file even if the path is renamed in between.
      from = open_user_file(fs::path(src_path), &info);
    } catch (const std::exception& e) {
      throw copy_failed(file_failure_cause(e));
    }
    // The opened file itself, so a link or a second name of it is caught too.
    struct stat existing {};
    // Device and inode numbers together identify a file. A destination that does not exist yet
    // makes stat fail, and the export goes on.
    if (::stat(dest.c_str(), &existing) == 0 && existing.st_dev == info.st_dev &&
        existing.st_ino == info.st_ino)
      throw copy_failed("that is the source file itself");
    fs::path written = dest;
    try {
      UserFileStream out(dest);
      copy_file_contents(from.get(), out.fd(), fs::path(src_path), out.temp_path());
      written = out.target(); // where a link led
      // A returned error code is only logged and the export goes on, whereas an exception from the
      // stream or the copy fails it.
      if (std::error_code ec = out.commit())
        log::warn(kLogTarget, "export to {}: syncing its folder: {}", lossy_utf8(dest_path),
                  ec.message());
    } catch (const std::exception& e) {
      throw copy_failed(file_failure_cause(e));
    }
    // Without an asset id the copy keeps exactly the source's contents. With one, a metadata
    // failure is logged but not thrown, because the file itself has already been written.
    if (asset_id) {
      try {
        embed_catalog_metadata(pool, *asset_id, written);
      } catch (const std::exception& e) {
        log::warn(kLogTarget, "export metadata embed failed (asset {}): {}", *asset_id,
                  error_chain_text(e));
      }
    }
  });
}

} // namespace lumora::processing::catalog
