#pragma once
// The writers callers use: many files with their own fields (native first,
// ExifTool for the rest), one field list into many files, one file, and the
// metadata copy into a rendered derivative. Each blocks its calling thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/browse_files.hpp"
#include "exif/exiftool.hpp"
#include "exif/exiftool_write.hpp"

namespace lumora::exif {

// One command on a leased persistent runner (args_for(false)), made once more
// with "-m" (args_for(true)) when the only refusal was mismatched rdf:about.
// Throws ExifToolError.
ExifToolOutput
run_exiftool_with_retry(const std::filesystem::path& program,
                        const std::function<std::vector<std::string>(bool minor_errors)>& args_for);

// One outcome per item, in item order.
std::vector<WriteOutcome> write_metadata_batch(const std::filesystem::path& program,
                                               const std::vector<WriteItem>& items);

// Whether the fields clear the Tagged (protect) flag: "0", "false" or "no".
bool fields_clear_tagged(const std::vector<vyn::WriteField>& fields);

// A written photo whose protect flag was cleared is unlocked for good.
void unprotect_after_untag(WriteOutcome& outcome);

WriteOutcome exiftool_write_one(const std::filesystem::path& program, const std::string& path,
                                const std::vector<vyn::WriteField>& fields);

// Standard images only, at most 200; appends one outcome per path in order.
void exiftool_write_same_fields(const std::filesystem::path& program,
                                const std::vector<std::string>& paths,
                                const std::vector<vyn::WriteField>& fields, bool minor_errors,
                                std::vector<WriteOutcome>& out);

// The outcomes of the files written one at a time (RAW and other) first, then
// those of the standard images, each group in input order.
std::vector<WriteOutcome> exiftool_write_many(const std::filesystem::path& program,
                                              const std::vector<std::string>& paths,
                                              const std::vector<vyn::WriteField>& fields);

struct WriteFailure {
  std::string file_path;
  std::string error;
};
std::vector<WriteFailure> write_failures(const std::vector<WriteOutcome>& outcomes);

// The stamp of the next path from index on whose metadata can be read; index
// moves past it. None at the end.
std::optional<browse::FileStamp> next_file_key(const std::vector<std::string>& paths,
                                               std::size_t& index);

struct DerivativeSource {
  std::optional<std::uint32_t> orientation; // 1 when the pixels were turned upright
  std::string source_path;
  std::optional<std::string> sidecar_path;
};

struct DerivativeBytes {
  std::vector<std::uint8_t> bytes;
  bool metadata_copied = false; // false: delivered as given, without the source's metadata
};

// The derivative with all of the source's metadata, its pixel size and, when
// turned upright, orientation 1 without the old thumbnail. Never fails: without
// ExifTool or on a failed copy the bytes come back as given.
DerivativeBytes copy_metadata_to_derivative(const std::optional<std::filesystem::path>& program,
                                            const DerivativeSource& source,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::uint32_t width, std::uint32_t height,
                                            const std::string& ext);

// Copies all metadata of source into target, leaving out the given tags, after
// clearing the target's XMP and IPTC when asked. Takes the target's write lock
// (the caller must not hold it). Throws std::runtime_error.
void exiftool_tags_from_file(const std::filesystem::path& program,
                             const std::filesystem::path& source,
                             const std::vector<std::string>& leave_out,
                             const std::filesystem::path& target, bool clear_first);

} // namespace lumora::exif
