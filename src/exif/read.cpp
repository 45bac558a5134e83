/*
 * Reads photo metadata through ExifTool along two paths. exiftool_json_read filters the file list,
 * sends it to the shared runner in chunks and joins the JSON arrays; exif_read_catalog_fields asks
 * the process pool for a fixed tag list and folds each TagRecord into a CatalogFields. On both
 * paths a read that fails as a whole throws JsonReadError, while an unusable file only loses its
 * element or keeps an empty record. The exif_value helpers pick names out of one JSON value; the
 * text helpers further down do similar work on the joined strings of batch_read.
 */
#include "exif/read.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "exif/batch_read.hpp"
#include "exif/exiftool.hpp"
#include "logging/log.hpp"

namespace lumora::exif {
namespace {

// Whether ExifTool may be handed the file: a FIFO or a device would hold the
// shared runner until its time limit. A file that is not there passes, and
// ExifTool reports it missing.
bool passable(const std::string& file, std::string& argument) {
  if (auto bad = file_kind_error(file)) {
    log::warn(kReadLogTarget, "not reading {}: {}", lossy_utf8(file), *bad);
    return false;
  }
  // Filled in before it is checked, so after a false return it may hold a name the runner refuses.
  // The caller uses it only on true.
  argument = file_argument(std::filesystem::path(file));
  // Called only to see whether it throws: a refused name costs this one file its element, not the
  // other files their answers.
  try {
    (void)argument_line(argument);
  } catch (const ExifToolError& e) {
    log::warn(kReadLogTarget, "not reading {}: {}", lossy_utf8(file), e.what());
    return false;
  }
  return true;
}

// Runs one command and judges it by its output before its exit status. ExifTool exits nonzero when
// just one of many files had an error, so a readable array is kept and the status is only logged.
json read_chunk(ExifTool& tool, const std::vector<std::string>& args,
                std::vector<std::string>::const_iterator first,
                std::vector<std::string>::const_iterator last) {
  std::vector<std::string> command{"-j"};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), first, last);
  ExifToolOutput output;
  try {
    output = tool.run(command);
  } catch (const ExifToolError& e) {
    log::warn(kReadLogTarget, "exiftool read: {}", e.what());
    // The cause goes only to the log; callers get this fixed text.
    throw JsonReadError("spawning exiftool");
  }
  // One file name that is not UTF-8 must not make the whole answer unreadable.
  json parsed = json::parse(lossy_utf8(output.out), nullptr, false);
  // With exceptions turned off, parse answers a discarded value for bad JSON, and for empty output
  // too. A run that printed nothing therefore ends here, with ExifTool's error text in the
  // message.
  if (parsed.is_discarded())
    throw JsonReadError(
        fmt::format("exiftool failed ({}): {}", output.status, lossy_utf8(output.err)));
  if (output.status != 0)
    log::warn(kReadLogTarget, "exiftool exited nonzero but returned JSON — continuing: {}",
              trim_ascii_white_space(lossy_utf8(output.err)));
  // The caller loops over the elements. Looping over an object would give its member values, which
  // would then pass for file records.
  if (!parsed.is_array()) throw JsonReadError("exiftool returned non-array JSON");
  return parsed;
}

} // namespace

json exiftool_json_read(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& files) {
  std::vector<std::string> arguments;
  arguments.reserve(files.size());
  for (const std::string& file : files) {
    std::string argument;
    if (passable(file, argument)) arguments.push_back(std::move(argument));
  }
  json all = json::array();
  // Tested before shared_exiftool is asked for, so a list with no usable file never touches the
  // runner.
  if (arguments.empty()) return all;
  ExifTool& tool = shared_exiftool(program);
  // 600 usable files run as 0-250, 250-500 and 500-600. If one chunk throws, the elements of
  // earlier chunks are lost with it. Files left out above leave no gap, so an element's index does
  // not tell its file.
  for (std::size_t start = 0; start < arguments.size(); start += kJsonReadChunk) {
    const std::size_t end = std::min(arguments.size(), start + kJsonReadChunk);
    json part = read_chunk(tool, args, arguments.begin() + static_cast<std::ptrdiff_t>(start),
                           arguments.begin() + static_cast<std::ptrdiff_t>(end));
    for (json& element : part)
      all.push_back(std::move(element));
  }
  return all;
}

// " Ann, , Bo" gives "Ann" and "Bo". An array element "Ann, Bo" stays one name, because only a
// plain text is split.
std::vector<std::string> exif_value_names(const json& value) {
  std::vector<std::string> names;
  auto add = [&](std::string_view piece) {
    piece = trim_unicode_white_space(piece);
    if (!piece.empty()) names.emplace_back(piece);
  };
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    while (true) {
      const std::size_t comma = text.find(',');
      // With no comma left, substr(0, npos) is the whole rest, so the last piece is added before
      // the loop ends.
      add(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  } else if (value.is_array()) {
    for (const json& item : value)
      if (item.is_string()) add(item.get_ref<const std::string&>());
  }
  return names;
}

// Not the same as the first entry of exif_value_names: for ", Ann" that one answers "Ann", while
// this one cuts at the leading comma and answers "". An array skips blank texts and goes on to the
// next.
std::optional<std::string> exif_value_first_name(const json& value) {
  if (value.is_string()) {
    std::string_view text = trim_unicode_white_space(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(trim_unicode_white_space(text.substr(0, text.find(','))));
  }
  if (value.is_array()) {
    for (const json& item : value) {
      if (!item.is_string()) continue;
      std::string_view text = trim_unicode_white_space(item.get_ref<const std::string&>());
      if (!text.empty()) return std::string(text);
    }
  }
  return std::nullopt;
}

} // namespace lumora::exif

namespace lumora::exif {
namespace {

// A value as batch_read gives it (lists joined with ", ") split at every comma.
std::vector<std::string> text_list(const std::string* value) {
  std::vector<std::string> out;
  // A missing tag and a blank text both end as an empty list, which is what sends first_list on to
  // its second tag.
  if (value == nullptr) return out;
  std::string_view rest = *value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_unicode_white_space(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> text_value(const std::string* value) {
  // Missing and blank are made the same here, so a blank XMP text does not hide a filled IPTC one
  // in first_text.
  if (value == nullptr) return std::nullopt;
  const std::string_view text = trim_unicode_white_space(*value);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The field of a requested tag: "XMP:Name" is printed with its namespace's
// group ("XMP-iptcExt:Name").
const std::string* field_of(const TagRecord& record, std::string_view tag) {
  // The exact key wins. Only a tag asked for as "XMP:" goes on to the scan, so "XMP-dc:Title"
  // matches exactly or not at all. The pointer answered points into the record and lasts no longer
  // than it.
  if (auto it = record.fields.find(std::string(tag)); it != record.fields.end()) return &it->second;
  if (!tag.starts_with("XMP:")) return nullptr;
  const std::string_view name = tag.substr(4);
  for (const auto& [key, value] : record.fields) {
    const std::size_t colon = key.find(':');
    // The whole name after the colon must be equal: "XMP:PersonInImage" finds
    // "XMP-iptcExt:PersonInImage" but not "XMP-iptcExt:PersonInImageName".
    if (colon != std::string::npos && key.starts_with("XMP-") &&
        std::string_view(key).substr(colon + 1) == name)
      return &value;
  }
  return nullptr;
}

std::optional<std::string> first_text(const TagRecord& r, std::string_view first,
                                      std::string_view then = {}) {
  if (auto v = text_value(field_of(r, first))) return v;
  if (then.empty()) return std::nullopt;
  return text_value(field_of(r, then));
}

// The second tag replaces an empty first list and is never merged with a filled one.
std::vector<std::string> first_list(const TagRecord& r, std::string_view first,
                                    std::string_view then = {}) {
  auto list = text_list(field_of(r, first));
  if (list.empty() && !then.empty()) list = text_list(field_of(r, then));
  return list;
}

// Each field falls back on its own, so one photo can take its caption from XMP and its headline
// from IPTC. Keywords are the exception: there both sources are joined.
CatalogFields fields_of(const TagRecord& r) {
  CatalogFields f;
  f.path = r.path;
  f.reported = r.reported;
  f.error = r.error;
  f.people = first_list(r, "XMP:PersonInImage", "XMP:PersonInImageName");
  f.keywords = text_list(field_of(r, "IPTC:Keywords"));
  // The search runs over the growing list and is case-sensitive. IPTC "a, a" with subjects "a, b,
  // b" gives a, a, b: repeats within the IPTC list stay, repeated subjects do not.
  for (std::string& subject : text_list(field_of(r, "XMP-dc:Subject")))
    if (std::find(f.keywords.begin(), f.keywords.end(), subject) == f.keywords.end())
      f.keywords.push_back(std::move(subject));
  f.caption = first_text(r, "XMP-dc:Description", "IPTC:Caption-Abstract");
  f.headline = first_text(r, "XMP-photoshop:Headline", "IPTC:Headline");
  f.title = first_text(r, "XMP-dc:Title", "IPTC:ObjectName");
  f.city = first_text(r, "XMP-photoshop:City", "IPTC:City");
  f.state = first_text(r, "XMP-photoshop:State", "IPTC:Province-State");
  f.location = first_text(r, "XMP-iptcCore:Location", "IPTC:Sub-location");
  f.creator = first_text(r, "XMP-dc:Creator", "IPTC:By-line");
  f.event = first_text(r, "XMP-iptcExt:Event");
  f.category = first_text(r, "XMP-photoshop:Category", "IPTC:Category");
  f.supp_categories =
      first_list(r, "XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories");
  f.personality = first_list(r, "XMP-getty:Personality");
  return f;
}

} // namespace

// Must hold every tag that fields_of looks up: one left out here is never asked for, and its field
// stays empty without an error.
const std::vector<std::string>& catalog_field_tags() {
  static const std::vector<std::string> tags = {
      "XMP:PersonInImage",
      "XMP:PersonInImageName",
      "IPTC:Keywords",
      "XMP-dc:Subject",
      "XMP-dc:Description",
      "IPTC:Caption-Abstract",
      "XMP-photoshop:Headline",
      "IPTC:Headline",
      "XMP-dc:Title",
      "IPTC:ObjectName",
      "XMP-photoshop:City",
      "IPTC:City",
      "XMP-photoshop:State",
      "IPTC:Province-State",
      "XMP-iptcCore:Location",
      "IPTC:Sub-location",
      "XMP-dc:Creator",
      "IPTC:By-line",
      "XMP-iptcExt:Event",
      "XMP-photoshop:Category",
      "IPTC:Category",
      "XMP-photoshop:SupplementalCategories",
      "IPTC:SupplementalCategories",
      "XMP-getty:Personality",
  };
  return tags;
}

std::vector<CatalogFields> exif_read_catalog_fields(const std::filesystem::path& program,
                                                    const std::vector<std::string>& paths) {
  std::vector<CatalogFields> out(paths.size());
  // Set for every slot first, so the files skipped below still answer with their path.
  for (std::size_t i = 0; i < paths.size(); ++i)
    out[i].path = paths[i];
  // A chunk of files that are all gone answers nothing but errors, which
  // would fail the whole read: those files are not asked for.
  std::vector<std::string> present;
  // Position in paths of each entry of present. For {a, gone, b} it holds {0, 2}, so the second
  // record goes to out[2].
  std::vector<std::size_t> index_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::error_code ec;
    // An error while looking, such as a folder that may not be searched, counts as not there.
    if (!std::filesystem::exists(paths[i], ec)) continue;
    present.push_back(paths[i]);
    index_of.push_back(i);
  }
  if (present.empty()) return out;

  std::vector<TagRecord> records;
  try {
    records = run_chunks_parallel(program, present, catalog_field_tags());
  } catch (const ReadOutputError& e) {
    throw JsonReadError(
        fmt::format("exiftool failed ({}): {}", e.parse_error(), lossy_utf8(e.error_output())));
  } catch (const ReadError& e) {
    // Any detail after these words is cut off, so callers get one fixed text.
    if (std::string_view(e.what()).starts_with("spawning exiftool"))
      throw JsonReadError("spawning exiftool");
    throw JsonReadError(e.what());
  }
  // Relies on records coming back in the order of present. Should there be fewer, the remaining
  // slots keep their empty records.
  for (std::size_t k = 0; k < records.size() && k < index_of.size(); ++k) {
    out[index_of[k]] = fields_of(records[k]);
    // fields_of copied the record's own path; the caller's spelling is put back.
    out[index_of[k]].path = paths[index_of[k]];
  }
  return out;
}

} // namespace lumora::exif
