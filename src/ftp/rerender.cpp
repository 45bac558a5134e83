/*
 * Writes a recorded send's files to a folder again and returns one row per recipe entry. Problems
 * with the recipe, watermark or folder throw before any entry is handled; after that, an error
 * while checking, copying or rendering a photo is kept in its row and the loop goes on. Source
 * identities are gathered before the first write, since each target is compared with them. An
 * entry is then copied byte for byte or rendered through render_for_send with settings rebuilt
 * from the recipe.
 */
#include "ftp/rerender.hpp"

#include <set>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "ftp/send/send_progress.hpp"
#include "ftp/send/send_step.hpp"
#include "imaging/decode.hpp"
#include "processing/ingest_engine.hpp"
#include "processing/transfer/sharpen.hpp"

namespace lumora::ftp {
namespace {

namespace fs = std::filesystem;

// A remote name of white space only counts as missing, but a usable one is returned untrimmed. A
// source ending in a slash has an empty last part and becomes "untitled".
std::string output_name(const std::string& source, const RecipeFile& file) {
  if (!trim_ascii_white_space(file.remote_name).empty()) return file.remote_name;
  const std::string last = fs::path(source).filename().native();
  return last.empty() ? "untitled" : last;
}

// "name-2.ext", "name-3.ext" … for a name already written in this run.
std::string unused_name(const std::string& name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  const auto dot = name.rfind('.');
  // A dot in first place is not an extension: ".env" becomes ".env-2", while "a.tar.gz" becomes
  // "a.tar-2.gz".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  // Numbered names are claimed too, so a later entry really called "a-2.jpg" becomes "a-2-2.jpg"
  // if "a-2.jpg" was already given out.
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (used.insert(candidate).second) return candidate;
  }
}

// Device and inode identify the file itself, so a target that reaches a source through a link or
// another spelling of its path still matches.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::optional<FileId> file_id(const fs::path& p) {
  struct stat info {};
  if (::stat(p.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

void copy_as_is(const fs::path& source, const fs::path& target) {
  UniqueFd in = open_user_file(source);
  UserFileStream out(target);
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0)
      throw std::system_error(errno, std::generic_category(), "reading " + path_text(source));
    if (n == 0) break;
    out.write(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  (void)out.commit();
}

} // namespace

std::vector<RerenderOutcome> rerender_files(const SendRecipe& recipe,
                                            const std::optional<fs::path>& exiftool,
                                            const fs::path& out_dir) {
  if (recipe.version == 0 || recipe.files.empty())
    throw ChainedError("this send predates delivery recipes, so its render cannot be reproduced");
  if (recipe.version > 2)
    throw ChainedError(fmt::format(
        "this send was recorded by a newer version of Lumora ({}), which this one cannot "
        "reproduce",
        recipe.version));
  // exists also answers false when the path cannot be checked, so that stops the run too.
  if (recipe.watermark) {
    std::error_code ec;
    if (!fs::exists(fs::path(recipe.watermark->image_path), ec))
      throw ChainedError(fmt::format(
          "the watermark image used for this send is no longer at {} — re-rendering would "
          "produce unmarked files, which is not what was sent",
          recipe.watermark->image_path));
  }
  {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
      throw ChainedError(fmt::format("creating {}", path_text(out_dir)), std::system_error(ec));
  }

  SendSettings settings;
  settings.exiftool = exiftool;
  settings.watermark = recipe.watermark;
  settings.max_long_edge = recipe.max_long_edge;
  settings.jpeg_quality = recipe.jpeg_quality;
  settings.max_file_size_kb = recipe.max_file_size_kb;
  settings.dont_enlarge = recipe.dont_enlarge;
  settings.embed_metadata = recipe.embed_metadata;
  // An unknown sharpen level becomes 0, which then counts as no sharpening in pass_through.
  settings.sharpen = processing::transfer::sharpen_level_parse(recipe.sharpen).value_or(0);
  const bool pass_through = recipe.max_long_edge <= 0 && recipe.max_file_size_kb <= 0 &&
                            settings.sharpen == 0 && !recipe.watermark;
  const bool legacy = recipe.version == 1;

  // Covers the whole recipe, not just the current entry, so an early output cannot replace a photo
  // that a later entry still has to read.
  std::set<FileId> sources;
  for (const auto& [source, _] : recipe.files)
    if (auto id = file_id(fs::path(source))) sources.insert(*id);

  std::vector<RerenderOutcome> rows;
  std::set<std::string> used;
  for (const auto& [source, file] : recipe.files) { // std::map: byte order
    RerenderOutcome row{source, std::nullopt, std::nullopt};
    // The name is claimed before the source is checked, so a failed entry still uses it up and the
    // next one with that name gets "-2".
    const fs::path out = out_dir / unused_name(output_name(source, file), used);
    try {
      const fs::path src(source);
      std::error_code ec;
      if (!fs::exists(src, ec)) throw std::runtime_error("source file is no longer on disk");
      if (auto id = file_id(out); id && sources.count(*id))
        throw std::runtime_error(fmt::format(
            "{} is one of this send's own photos — pick another folder so it is not replaced",
            path_text(out)));
      // A crop or adjustment forces a render. Otherwise version 1 recipes and sources without a
      // JPEG extension are copied, while a version 2 JPEG is copied only if its orientation needs
      // no turning: 1 is copied, 6 is rendered.
      const bool copy = pass_through && !file.crop && !file.adjust &&
                        (legacy || !processing::has_jpeg_extension(source) || [&] {
                          const auto o = imaging::read_exif_orientation(src);
                          return o < 2 || o > 8;
                        }());
      if (copy) {
        copy_as_is(src, out);
      } else {
        processing::transfer::EncodedJpeg jpeg =
            render_for_send(src, settings, file.crop, file.adjust, legacy);
        (void)write_user_file(out, jpeg.bytes);
      }
      // Set only once the write has returned, so a row never holds both a path and an error.
      row.written_path = path_text(out);
    } catch (const std::exception& e) {
      row.error = error_chain_text(e);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

json to_json(const std::vector<RerenderOutcome>& rows) {
  json out = json::array();
  for (const RerenderOutcome& r : rows)
    out.push_back({{"source_path", r.source_path},
                   {"written_path", r.written_path ? json(*r.written_path) : json(nullptr)},
                   {"error", r.error ? json(*r.error) : json(nullptr)}});
  return out;
}

} // namespace lumora::ftp
