#pragma once
// Photos with XMP values for the read tests, tagged by ExifTool itself.
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::exif::testing {

// Runs "exiftool -overwrite_original {assignments} -- {files}"; fails the test
// when ExifTool does.
void tag_files(const std::vector<std::filesystem::path>& files,
               const std::vector<std::string>& assignments);

// A camera JPEG at path with these assignments ("-XMP-dc:Title=x") written.
void write_tagged_jpeg(const std::filesystem::path& path,
                       const std::vector<std::string>& assignments);

// A minimal XMP sidecar holding one dc:title.
void write_title_sidecar(const std::filesystem::path& path, const std::string& title);

} // namespace lumora::exif::testing
