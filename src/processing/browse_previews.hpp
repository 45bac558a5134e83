#pragma once
// The large JPEGs of the browse viewer, cached in browse-previews: a 2,560-px
// preview of files the web view cannot draw, a colour-managed substitute for
// Adobe RGB JPEGs without a profile, and a 3,072-px substitute for photos
// larger than that. Each throws CommandError with the text for the user.
#include <filesystem>
#include <optional>
#include <string>

namespace lumora {
struct AppState;
}

namespace lumora::browse {

inline constexpr int kPreviewQuality = 80;
inline constexpr int kFitQuality = 90;

// The path to show: the preview, or file_path itself when the web view draws the file.
std::string browse_preview(AppState& app, const std::string& file_path);
// The colour-managed preview, or none when the file needs none.
std::optional<std::string> browse_managed_preview(AppState& app, const std::string& file_path);
// The fit preview, or none for small photos and formats that get none.
std::optional<std::string> browse_fit_preview(AppState& app, const std::string& file_path);

// The file the recognition side analyses: a camera raw file's cached 2,560-px
// preview (made when missing, never recorded), else the photo itself. Never fails.
std::filesystem::path preview_path_for_pipeline(AppState& app, const std::filesystem::path& path);

// A path answered to the front end; throws CommandError(not_utf8) when it is not valid UTF-8.
std::string answer_path(const std::filesystem::path& path, const char* not_utf8);

} // namespace lumora::browse
