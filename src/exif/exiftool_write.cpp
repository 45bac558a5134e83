#include "exif/exiftool_write.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "exif/capture_date.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_program.hpp"
#include "exif/stand_in.hpp"
#include "exif/write_target.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/locked_flag.hpp"
#include "platform/temp_files.hpp"
#include "vyn/tag_table.hpp"

namespace lumora::exif {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::exif::write";

// Looked up by the exact XMP name, letter case included, so a tag spelled in another way gets no
// twin.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kIptcTwins = {{
    {"XMP-dc:Title", "IPTC:ObjectName"},
    {"XMP-dc:Rights", "IPTC:CopyrightNotice"},
    {"XMP-dc:Subject", "IPTC:Keywords"},
    {"XMP-dc:Creator", "IPTC:By-line"},
    {"XMP-dc:Description", "IPTC:Caption-Abstract"},
    {"XMP-photoshop:City", "IPTC:City"},
    {"XMP-photoshop:State", "IPTC:Province-State"},
    {"XMP-photoshop:Credit", "IPTC:Credit"},
    {"XMP-photoshop:Source", "IPTC:Source"},
    {"XMP-photoshop:Country", "IPTC:Country-PrimaryLocationName"},
    {"XMP-photoshop:Urgency", "IPTC:Urgency"},
    {"XMP-iptcCore:Location", "IPTC:Sub-location"},
    {"XMP-photoshop:Headline", "IPTC:Headline"},
    {"XMP-photoshop:Category", "IPTC:Category"},
    {"XMP-iptcCore:CountryCode", "IPTC:Country-PrimaryLocationCode"},
    {"XMP-photoshop:DateCreated", "IPTC:DateCreated"},
    {"XMP-photoshop:Instructions", "IPTC:SpecialInstructions"},
    {"XMP-photoshop:CaptionWriter", "IPTC:Writer-Editor"},
    {"XMP-photoshop:AuthorsPosition", "IPTC:By-lineTitle"},
    {"XMP-photoshop:TransmissionReference", "IPTC:OriginalTransmissionReference"},
    {"XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories"},
}};

// Plain ASCII ranges, so the answer does not depend on the locale and the bytes of a multi-byte
// character are refused.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The name ExifTool knows the tag by, with "#" where it takes raw codes.
std::string exiftool_tag(const std::string& tag) {
  if (tag == "XMP-iptcExt:AddlModelInfo") return "XMP-iptcExt:AdditionalModelInformation";
  if (tag == "XMP-plus:ModelReleaseStatus" || tag == "XMP-plus:PropertyReleaseStatus" ||
      tag == "XMP-plus:MinorModelAgeDisclosure")
    return tag + "#";
  return tag;
}

// ExifTool's Tagged takes only its printed values.
std::string exiftool_value(const std::string& tag, const std::string& value) {
  if (ascii_lower(tag) != "xmp-photomech:tagged") return value;
  // Blanks and letter case do not matter: " TRUE " becomes "Yes". A word outside both lists is
  // passed on as it came, which leaves the judgement to ExifTool.
  const std::string v = ascii_lower(trim_ascii_white_space(value));
  if (v == "true" || v == "1" || v == "yes") return "Yes";
  if (v == "false" || v == "0" || v == "no") return "No";
  return value;
}

// Blank lines are dropped and the others trimmed, so an empty result means that nothing but white
// space was printed.
std::vector<std::string> split_lines(std::string_view err) {
  std::vector<std::string> lines;
  while (!err.empty()) {
    std::size_t nl = err.find('\n');
    std::string_view line = err.substr(0, nl);
    // On the last line find gives npos, and npos + 1 would wrap to 0 and return the same text
    // again without end, hence the separate case.
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    line = trim_ascii_white_space(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

bool line_names(const std::string& line, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    // An empty path is found in every line and would claim every error for its section.
    if (p.empty()) continue;
    if (line.find(p) != std::string::npos) return true;
    // The path is also looked for with forward slashes, so "a\b.jpg" still matches a line that
    // prints "a/b.jpg".
    if (p.find('\\') != std::string::npos) {
      std::string slashed = p;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      if (line.find(slashed) != std::string::npos) return true;
    }
  }
  return false;
}

// The file must exist already, since O_CREAT is not given, and a symbolic link as the last part of
// the path is refused. Old content is gone as soon as the open succeeds, also when the write then
// fails.
void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || !write_all(fd.get(), bytes))
    throw std::runtime_error(fmt::format("{}: {}", path_text(path), std::strerror(errno)));
}

std::string absolute_text(const std::string& path) {
  return file_argument(std::filesystem::path(path));
}

} // namespace

// The returned view points into the constant table, so it stays valid after the argument is gone.
std::optional<std::string_view> iptc_mirror_tag(std::string_view tag) {
  for (const auto& [xmp, iptc] : kIptcTwins)
    if (xmp == tag) return iptc;
  return std::nullopt;
}

bool is_valid_tag_name(std::string_view tag) {
  // The orientation is written as its plain number ("#"), not ExifTool's print text.
  if (tag == "IFD0:Orientation#" || tag == "XMP-tiff:Orientation#") return true;
  // A group and a name are both required: "Title", ":Title" and "XMP-dc:" all fail here.
  const std::size_t colon = tag.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == tag.size()) return false;
  // Only the first colon is exempt, so "XMP:dc:Title" fails on its second one. Blanks, "=", "<"
  // and a "#" outside the two orientation tags fail in the same way.
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (i != colon && !name_char(tag[i])) return false;
  // A leading "-" would turn "-{tag}=" into another option ("--tag" excludes).
  if (tag[0] == '-' || tag[colon + 1] == '-') return false;
  // Tags that act on the file rather than its metadata (rename, move, link,
  // its dates and rights) or read another file (a GPS track) are never ours
  // to write. ExifTool reads group and tag names in any letter case.
  const std::string group = ascii_lower(tag.substr(0, colon));
  const std::string name = ascii_lower(tag.substr(colon + 1));
  if (group == "system" || group == "file") return false;
  for (std::string_view pseudo :
       {"filename", "directory", "hardlink", "symlink", "testname", "geotag", "geosync", "geotime"})
    if (name == pseudo) return false;
  return true;
}

// Stops at the first invalid tag. The name may hold any bytes, so it is made valid UTF-8 and
// quoted before it enters the message.
std::optional<std::string> invalid_tag_error(const std::vector<vyn::WriteField>& fields) {
  for (const auto& f : fields)
    if (!is_valid_tag_name(f.tag)) return fmt::format("invalid tag name: {:?}", lossy_utf8(f.tag));
  return std::nullopt;
}

// Defined here because the header only declares TempFile: destroying the unique_ptrs in files_
// needs the complete type.
FieldArguments::FieldArguments() = default;
FieldArguments::~FieldArguments() = default;
FieldArguments::FieldArguments(FieldArguments&&) noexcept = default;

// One item that holds the usual text changes the separator for the whole command, since a command
// has one "-sep". Lists that carry a single text and no separate items are not looked at. Pass the
// result both to write_options and to FieldArguments::add, or ExifTool will split the list at
// other places than it was joined.
std::string list_separator(const std::vector<vyn::WriteField>& fields, std::string_view usual) {
  for (const vyn::WriteField& f : fields)
    if (f.list)
      for (const std::string& item : f.items)
        if (item.find(usual) != std::string::npos) return "\x1f";
  return std::string(usual);
}

void FieldArguments::add(std::vector<std::string>& args, const vyn::WriteField& field,
                         bool with_twin, bool remove, std::string_view separator) {
  std::string joined = field.value;
  // A list that has only its text is already joined by ", " and passes through unchanged while
  // that is the separator. With another separator it is taken apart and joined anew: "a, b" then
  // carries 0x1F between a and b.
  if (field.list && (!field.items.empty() || separator != ", ")) {
    joined.clear();
    for (std::string_view item : vyn::field_list_items(field, true)) {
      if (!joined.empty()) joined += separator;
      joined += item;
    }
  }
  const std::string value = exiftool_value(field.tag, joined);
  // With remove set the argument reads "-XMP-dc:Subject-=Ann", otherwise "-XMP-dc:Subject=Ann".
  const std::string_view op = remove ? "-" : "";
  // Filled at the first need and shared by the tag and its twin, so one call makes at most one
  // value file.
  std::optional<std::filesystem::path> file;
  auto one = [&](const std::string& tag) {
    std::string arg = "-" + tag;
    arg += op;
    arg += "=" + value;
    if (!needs_escaped_line(arg)) {
      args.push_back(std::move(arg));
      return;
    }
    // A leading blank, a line break or a "#": the value goes through a file.
    if (!file) {
      auto temp = std::make_unique<platform::TempFile>("vyn-value", ".txt");
      write_whole(temp->path(), value);
      file = temp->path();
      // The argument holds just the path and ExifTool opens the file later, so the file has to
      // outlive this call.
      files_.push_back(std::move(temp));
    }
    args.push_back("-" + tag + std::string(op) + "<=" + file->native());
  };
  one(exiftool_tag(field.tag));
  if (with_twin) {
    // Looked up by the field's own tag, not by the name exiftool_tag made of it. The twin gets the
    // same value and, when remove is set, the same "-=".
    if (auto twin = iptc_mirror_tag(field.tag)) one(std::string(*twin));
  }
}

std::vector<std::string> write_options(bool minor_errors, std::string_view separator) {
  std::vector<std::string> args;
  if (minor_errors) args.push_back("-m");
  // "-charset" and "filename=utf8" are one option and its value, so they must stay next to each
  // other. "-overwrite_original" keeps ExifTool from leaving a "_original" copy beside each file.
  for (const char* a :
       {"-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8", "-sep"})
    args.emplace_back(a);
  // Must stay last, straight after "-sep": exiftool_stamp_args cuts these two off the end when it
  // has no joiner.
  args.emplace_back(separator);
  return args;
}

std::optional<std::string> path_error(const std::string& path, bool in_argument_line) {
  if (auto bad = file_kind_error(path)) return bad;
  // write_options declares file names to be UTF-8, so other bytes could not be passed on
  // faithfully.
  if (!is_valid_utf8(path))
    return fmt::format("the file name of {} is not valid UTF-8, so ExifTool cannot be given it",
                       lossy_utf8(path));
  if (in_argument_line) {
    // The absolute form is tested, as that is what the argument line will carry. A "$" or "@" in a
    // name that needs no escaping is accepted, and so is an escaped name without them.
    const std::string arg = file_argument(std::filesystem::path(path));
    if (needs_escaped_line(arg) && arg.find_first_of("$@") != std::string::npos)
      return fmt::format("ExifTool cannot be given the file name {:?}: it holds a line break "
                         "together with \"$\" or \"@\"",
                         path);
  }
  return std::nullopt;
}

// total is the count before any shortening: five lines give the first three and " (+2 more)".
std::string summarize_failures(const std::vector<std::string>& lines, std::size_t total) {
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
    if (i) out += " | ";
    out += trim_ascii_white_space(lines[i]);
  }
  if (total > 3) out += fmt::format(" (+{} more)", total - 3);
  if (out.size() > 400) {
    // Cut on a character boundary, so the text stays valid UTF-8.
    std::size_t cut = 400;
    // A byte of the form 10xxxxxx continues a character. If a two-byte character fills bytes 399
    // and 400, cut falls back to 399 and the character is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    // The limit counts bytes before the ellipsis, whose three bytes can bring the result to 403.
    // The cut may also take away the "(+n more)" tail.
    out = out.substr(0, cut) + "…";
  }
  return out;
}

// Takes a text from summarize_failures apart again at its "|" joints, or raw output at its line
// breaks. Pieces that do not start with "Error", such as warnings, have no say, and a text without
// an error piece gives false.
bool is_rdf_about_mismatch(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t'))
    t.remove_suffix(1);
  // This tail means that some lines are not in the text, and one of them may be another error that
  // "-m" must not pass over.
  if (t.ends_with(" more)")) return false;
  bool any = false;
  std::size_t start = 0;
  // Runs one step past the end, so that the last piece, which no separator closes, is checked too.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '\n' && t[i] != '|') continue;
    std::string_view item = trim_ascii_white_space(t.substr(start, i - start));
    start = i + 1;
    if (!item.starts_with("Error")) continue;
    any = true;
    if (item.find("Different 'rdf:about' attributes not handled") == std::string_view::npos)
      return false;
  }
  return any;
}

// Errors are divided only when each of them can be pinned to a section. In every other case all
// sections get the same summary, so a photo is not reported as written on a guess.
std::vector<std::optional<std::string>>
attribute_exiftool_errors(std::string_view err,
                          const std::vector<std::vector<std::string>>& sections,
                          bool exited_normally, int exit_code) {
  const std::vector<std::string> lines = split_lines(err);
  std::vector<std::optional<std::string>> out(sections.size());
  auto all = [&](const std::string& text) {
    for (auto& o : out)
      o = text;
    return out;
  };
  if (lines.empty()) return all("ExifTool exited with an error and printed nothing");
  std::vector<std::string> errors;
  for (const auto& l : lines)
    if (l.starts_with("Error")) errors.push_back(l);
  // Without an "Error" line the warnings are the best explanation there is, so all lines go into
  // the summary.
  if (errors.empty()) return all(summarize_failures(lines, lines.size()));
  // After a signal or another status the run may have stopped early, and a section without an
  // error line could not be taken for written.
  if (!exited_normally || exit_code != 1) return all(summarize_failures(errors, errors.size()));
  std::vector<std::vector<std::string>> own(sections.size());
  for (const auto& line : errors) {
    bool named = false;
    // No break after a match: when the same photo is in two sections, the line counts against
    // both.
    for (std::size_t s = 0; s < sections.size(); ++s) {
      if (line_names(line, sections[s])) {
        own[s].push_back(line);
        named = true;
      }
    }
    // An error that names no known file could belong to any section, so it fails them all.
    if (!named) return all(summarize_failures(errors, errors.size()));
  }
  // A section without a line of its own keeps an empty entry, which the caller takes as success.
  for (std::size_t s = 0; s < sections.size(); ++s)
    if (!own[s].empty()) out[s] = summarize_failures(own[s], own[s].size());
  return out;
}

void run_exiftool_argfile_batch(const std::filesystem::path& program,
                                const std::vector<WriteItem>& items, std::string_view separator,
                                bool minor_errors, std::vector<WriteOutcome>& out) {
  struct Section {
    std::size_t item = 0;
    std::filesystem::path target;
    bool raw = false;
    bool new_sidecar = false;
    std::string text;
    std::vector<std::string> names;
    std::unique_ptr<StandIn> stand_in; // what ExifTool writes in the photo's place

    std::string own_text(std::string error) const {
      return stand_in ? stand_in->own_text(std::move(error)) : error;
    }
  };
  // One slot per item. A refused item fills its slot at once, the others through their section's
  // item index, so the results come out in item order.
  std::vector<std::optional<WriteOutcome>> outcomes(items.size());
  std::vector<std::filesystem::path> lockable;
  for (const auto& item : items)
    lockable.emplace_back(item.path);
  // Taken before write_target_path looks for a sidecar and held until the function returns, so
  // choosing the target and writing it fall under one hold.
  WriteTargetLock lock(lockable);

  std::vector<Section> sections;
  // Declared outside the loop because ExifTool reads the value files after every section has been
  // built.
  FieldArguments values;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WriteItem& item = items[i];
    const auto cls = db::photo_file_class(item.path);
    std::optional<std::string> error;
    if (cls == db::PhotoFileClass::Other) error = "unsupported extension: " + lossy_utf8(item.path);
    if (!error) error = path_error(item.path);
    if (!error) error = invalid_tag_error(item.fields);
    if (error) {
      outcomes[i] = WriteOutcome::failure(item.path, *error);
      continue;
    }
    Section s;
    s.item = i;
    s.raw = cls == db::PhotoFileClass::Raw;
    s.target = s.raw ? write_target_path(item.path) : std::filesystem::path(item.path);
    // write_target_path answers with the RAW file itself while it has no sidecar.
    s.new_sidecar = s.raw && s.target == std::filesystem::path(item.path);
    try {
      // A new sidecar is made by "-o" beside the RAW file, which ExifTool only reads.
      if (!s.new_sidecar) s.stand_in = std::make_unique<StandIn>(s.target);
    } catch (const std::exception& e) {
      outcomes[i] = WriteOutcome::failure(item.path, e.what());
      continue;
    }
    try {
      // Chosen per photo, as each section has its own "-sep": a comma in one photo's keywords
      // leaves the other sections on the usual separator.
      const std::string sep = list_separator(item.fields, separator);
      std::vector<std::string> args = write_options(minor_errors, sep);
      if (!s.raw && fields_need_capture_date(item.fields))
        for (auto& a : capture_date_copy_args())
          args.push_back(std::move(a));
      for (const auto& f : item.fields)
        values.add(args, f, !s.raw, false, sep);
      // Has ExifTool renew the stored digest of the IPTC block, which other programs compare to
      // find out whether IPTC was changed apart from XMP.
      if (!s.raw) args.emplace_back("-Photoshop:IPTCDigest=new");
      if (s.new_sidecar) {
        args.emplace_back("-o");
        // ExifTool fills in the source's folder and base name: "/p/a.cr2" gives "/p/a.xmp".
        args.emplace_back("%d%f.xmp");
      }
      args.push_back(file_argument(s.stand_in ? s.stand_in->path() : s.target));
      // Ends this photo's command, so its options and tags do not carry over into the next
      // section.
      args.emplace_back("-execute");
      for (const auto& a : args)
        s.text += argument_line(a);
    } catch (const ExifToolError&) {
      outcomes[i] = WriteOutcome::failure(
          item.path, fmt::format("ExifTool cannot be given the file name {}: it holds a line "
                                 "break together with \"$\" or \"@\"",
                                 lossy_utf8(item.path)));
      continue;
    } catch (const std::exception& e) {
      outcomes[i] = WriteOutcome::failure(item.path, fmt::format("argfile: {}", e.what()));
      continue;
    }
    // Every spelling under which an error line may name this photo. A line that matches none of
    // them makes attribute_exiftool_errors fail the whole batch.
    s.names = {item.path, absolute_text(item.path)};
    if (s.target != std::filesystem::path(item.path)) {
      s.names.push_back(s.target.native());
      s.names.push_back(file_argument(s.target));
    }
    if (s.stand_in) s.names.push_back(file_argument(s.stand_in->path()));
    sections.push_back(std::move(s));
  }

  std::vector<platform::WriteLockGuard> guards;
  // A new sidecar has no file to unlock yet, and its target is the RAW file, which is not written.
  for (const auto& s : sections)
    if (!s.new_sidecar) guards.push_back(platform::unlock_for_write(s.target));

  // Reaches only items that got a section; a refused item keeps its more exact error.
  auto fail_all = [&](const std::string& text) {
    for (const auto& s : sections)
      outcomes[s.item] = WriteOutcome::failure(items[s.item].path, text);
  };
  if (!sections.empty()) {
    std::optional<platform::TempFile> argfile;
    try {
      argfile.emplace("vyn-args", ".txt");
      std::string text;
      for (const auto& s : sections)
        text += s.text;
      write_whole(argfile->path(), text);
    } catch (const std::exception& e) {
      fail_all(fmt::format("argfile: {}", e.what()));
      // Leaves argfile empty, so the run below is skipped and the failures just set stand.
      argfile.reset();
    }
    if (argfile) {
      std::vector<std::string> args = exiftool_config_args();
      args.emplace_back("-@");
      args.push_back(argfile->path().native());
      // The limit grows with the batch: ten photos get 60 + 50 = 110 seconds.
      const auto limit = std::chrono::seconds(60 + 5 * static_cast<long>(sections.size()));
      try {
        platform::ChildResult r = platform::run_child(program, args, {.timeout = limit});
        if (r.timed_out) {
          fail_all(fmt::format("ExifTool did not finish within {} s", limit.count()));
        } else if (r.exit_status == 0) {
          for (const auto& s : sections)
            outcomes[s.item] = WriteOutcome::success(items[s.item].path);
        } else {
          std::vector<std::vector<std::string>> names;
          for (const auto& s : sections)
            names.push_back(s.names);
          // A negative exit status counts as not having exited normally.
          auto errors = attribute_exiftool_errors(lossy_utf8(r.err), names, r.exit_status >= 0,
                                                  r.exit_status);
          for (std::size_t k = 0; k < sections.size(); ++k) {
            const std::string& path = items[sections[k].item].path;
            std::optional<std::string> error = errors[k];
            if (error)
              for (const auto& s : sections)
                error = s.own_text(std::move(*error));
            outcomes[sections[k].item] =
                error ? WriteOutcome::failure(path, *error) : WriteOutcome::success(path);
          }
        }
      } catch (const std::system_error& e) {
        fail_all(fmt::format("spawn: {}", e.code().message()));
      }
    }
  }

  for (auto& s : sections) {
    if (!s.stand_in || !outcomes[s.item]->ok) continue;
    try {
      s.stand_in->commit();
    } catch (const std::exception& e) {
      outcomes[s.item] = WriteOutcome::failure(items[s.item].path, e.what());
    }
  }
  for (auto& s : sections)
    s.stand_in.reset();

  for (auto& g : guards)
    platform::relock_after_write(g);
  // Each slot has been filled by now, by a refusal or through its section, so each can be
  // dereferenced.
  for (auto& o : outcomes)
    out.push_back(std::move(*o));
}

void exiftool_write_batch(const std::filesystem::path& program, const std::vector<WriteItem>& items,
                          std::string_view separator, std::vector<WriteOutcome>& out) {
  // out may already hold outcomes of earlier calls, and only those from here on belong to this
  // batch.
  const std::size_t first = out.size();
  run_exiftool_argfile_batch(program, items, separator, false, out);
  std::vector<std::string> again;
  for (std::size_t i = first; i < out.size(); ++i) {
    const WriteOutcome& o = out[i];
    // A path is noted once, even when several of its items were refused.
    if (!o.ok && o.error && is_rdf_about_mismatch(*o.error) &&
        std::find(again.begin(), again.end(), o.path) == again.end())
      again.push_back(o.path);
  }
  if (again.empty()) return;
  log::info(kTarget, "ExifTool: writing {} file(s) again with -m (mismatched rdf:about IDs)",
            again.size());
  std::vector<WriteItem> retry;
  for (const auto& item : items)
    if (std::find(again.begin(), again.end(), item.path) != again.end()) retry.push_back(item);
  std::vector<WriteOutcome> second;
  run_exiftool_argfile_batch(program, retry, separator, true, second);
  // The second run covers a part of the items, so positions no longer agree and its outcomes are
  // put back by path.
  for (auto& o : second) {
    for (std::size_t i = first; i < out.size(); ++i) {
      if (out[i].path == o.path) {
        out[i] = std::move(o);
        break;
      }
    }
  }
}

} // namespace lumora::exif
