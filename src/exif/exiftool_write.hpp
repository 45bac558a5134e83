#pragma once
// Writes through ExifTool: the options every write carries, how fields become
// arguments that reach ExifTool byte for byte, the batch through an argument
// file with one section per photo, and how ExifTool's error lines are turned
// into one outcome per photo.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace lumora::platform {
class TempFile;
}

namespace lumora::exif {

struct WriteItem {
  std::string path;
  std::vector<vyn::WriteField> fields;
};

// The answer of every metadata writer for one photo (the item's path, also when
// the metadata went into its sidecar).
struct WriteOutcome {
  std::string path;
  std::optional<std::string> error;
  bool ok = false;

  static WriteOutcome success(std::string path) { return {std::move(path), std::nullopt, true}; }
  static WriteOutcome failure(std::string path, std::string error) {
    return {std::move(path), std::move(error), false};
  }
};

// The IPTC-IIM tag ExifTool also writes for a standard image.
std::optional<std::string_view> iptc_mirror_tag(std::string_view tag);

// "group:name", each of ASCII letters, digits and "-", neither starting with
// "-", or one of the orientation tags with "#" (its plain number). Anything else could
// be read by ExifTool as another instruction ("<" copies from a file).
bool is_valid_tag_name(std::string_view tag);

// The error for a field list that holds a tag ExifTool must not see; none when
// every tag is valid.
std::optional<std::string> invalid_tag_error(const std::vector<vyn::WriteField>& fields);

// Field arguments "-{tag}={value}" (and the IPTC twin's when asked), with the
// names ExifTool uses ("AddlModelInfo" is "AdditionalModelInformation"),
// enumerations written as raw codes, and Tagged as "Yes"/"No". A value that an
// argument line would not carry unchanged goes through "-{tag}<={file}", a
// private temporary file that keeps every byte; the files live as long as this.
class FieldArguments {
public:
  FieldArguments();
  ~FieldArguments();
  FieldArguments(FieldArguments&&) noexcept;
  // Throws std::runtime_error when a value file cannot be written. With remove
  // set the arguments are "-{tag}-={value}": the value leaves a list, or a
  // single tag goes only while it holds exactly that value.
  // A list is written joined by separator, the "-sep" of its command: its
  // separate values when it has them, else its value split at ", ".
  void add(std::vector<std::string>& args, const vyn::WriteField& field, bool with_twin,
           bool remove = false, std::string_view separator = ", ");

private:
  std::vector<std::unique_ptr<platform::TempFile>> files_;
};

// The list separator for a write of these fields: usual, unless a list's own
// value holds it; then a control character no typed value holds, so that
// "Smith, John" stays one value.
std::string list_separator(const std::vector<vyn::WriteField>& fields,
                           std::string_view usual = ", ");

// The options every write starts with: ["-m"], "-overwrite_original",
// "-codedcharacterset=utf8", "-charset", "filename=utf8", "-sep", separator.
std::vector<std::string> write_options(bool minor_errors, std::string_view separator = ", ");

// The error for a path ExifTool cannot be given: a folder, FIFO or device
// where a file should be (ExifTool would wait on it), not UTF-8 (its name would
// become another file's), or, in an argument line, a line break together with
// "$" or "@" (see argument_line). None when it can.
std::optional<std::string> path_error(const std::string& path, bool in_argument_line = true);

// The first three lines joined with " | ", "(+n more)" for the rest, cut to 400.
std::string summarize_failures(const std::vector<std::string>& lines, std::size_t total);

// Whether every error line is the mismatched rdf:about refusal (a "-m" run then
// writes the file); false for a summary that left lines out.
bool is_rdf_about_mismatch(std::string_view text);

// One optional error per section (each the paths its file may be named by).
std::vector<std::optional<std::string>>
attribute_exiftool_errors(std::string_view err,
                          const std::vector<std::vector<std::string>>& sections,
                          bool exited_normally, int exit_code);

// One run over an argument file; appends one outcome per item in item order.
void run_exiftool_argfile_batch(const std::filesystem::path& program,
                                const std::vector<WriteItem>& items, std::string_view separator,
                                bool minor_errors, std::vector<WriteOutcome>& out);

// The run above, and the files ExifTool refused only for mismatched rdf:about
// written once more with "-m".
void exiftool_write_batch(const std::filesystem::path& program, const std::vector<WriteItem>& items,
                          std::string_view separator, std::vector<WriteOutcome>& out);

} // namespace lumora::exif
