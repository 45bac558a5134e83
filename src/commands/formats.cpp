/*
 * Sorts a fixed list of file extensions into three groups by asking the decoder and the photo file
 * classifier. The command passes its table and the two tests to sort_formats, which knows neither
 * classifier and can therefore run with other tests.
 */
#include "commands/formats.hpp"

#include <array>
#include <string>

#include "commands/command_table.hpp"
#include "db/photo_files.hpp"
#include "imaging/decode.hpp"

namespace lumora {
namespace {

// Lower case and without dots; the order here is the order within each answered group.
constexpr std::array<std::string_view, 40> kFormatTable = {
    "jpg", "jpeg", "jpe", "jfif", "heic", "heif", "tif", "tiff", "png", "webp",
    "psd", "psb",  "cr2", "cr3",  "nef",  "nrw",  "arw", "sr2",  "raf", "orf",
    "rw2", "dng",  "pef", "srw",  "x3f",  "iiq",  "3fr", "crw",  "mrw", "rwl",
    "erf", "mef",  "mos", "kdc",  "dcr",  "dcs",  "k25", "fff",  "gpr", "srf"};

} // namespace

std::span<const std::string_view> supported_format_table() { return kFormatTable; }

json sort_formats(std::span<const std::string_view> table,
                  const std::function<bool(std::string_view)>& decodable,
                  const std::function<bool(std::string_view)>& raw) {
  // Made as arrays from the start, so a group without members is answered as [] and not as null.
  json out_decodable = json::array();
  json out_metadata_only = json::array();
  json out_raw = json::array();
  for (std::string_view ext : table) {
    if (decodable(ext))
      out_decodable.push_back(std::string(ext));
    else if (raw(ext))
      out_raw.push_back(std::string(ext));
    else
      out_metadata_only.push_back(std::string(ext));
  }
  json out = json::object();
  out["decodable"] = std::move(out_decodable);
  out["metadata_only"] = std::move(out_metadata_only);
  out["raw"] = std::move(out_raw);
  return out;
}

json formats_supported(AppState&, const Args&) {
  return sort_formats(
      kFormatTable, [](std::string_view ext) { return imaging::is_decodable_image_ext(ext); },
      [](std::string_view ext) {
        // The classifier takes a file path, so a made-up name carries the extension: "cr2" is
        // asked as "probe.cr2".
        return db::photo_file_class("probe." + std::string(ext)) == db::PhotoFileClass::Raw;
      });
}

void register_formats(CommandTable& table) { table.add("formats_supported", formats_supported); }

} // namespace lumora
