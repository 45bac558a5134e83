#include "exif/read.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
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
  argument = file_argument(std::filesystem::path(file));
  try {
    (void)argument_line(argument);
  } catch (const ExifToolError& e) {
    log::warn(kReadLogTarget, "not reading {}: {}", lossy_utf8(file), e.what());
    return false;
  }
  return true;
}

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
    throw JsonReadError("spawning exiftool");
  }
  // One file name that is not UTF-8 must not make the whole answer unreadable.
  json parsed = json::parse(lossy_utf8(output.out), nullptr, false);
  if (parsed.is_discarded())
    throw JsonReadError(
        fmt::format("exiftool failed ({}): {}", output.status, lossy_utf8(output.err)));
  if (output.status != 0)
    log::warn(kReadLogTarget, "exiftool exited nonzero but returned JSON — continuing: {}",
              trim_ascii_white_space(lossy_utf8(output.err)));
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
  if (arguments.empty()) return all;
  ExifTool& tool = shared_exiftool(program);
  for (std::size_t start = 0; start < arguments.size(); start += kJsonReadChunk) {
    const std::size_t end = std::min(arguments.size(), start + kJsonReadChunk);
    json part = read_chunk(tool, args, arguments.begin() + static_cast<std::ptrdiff_t>(start),
                           arguments.begin() + static_cast<std::ptrdiff_t>(end));
    for (json& element : part)
      all.push_back(std::move(element));
  }
  return all;
}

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
