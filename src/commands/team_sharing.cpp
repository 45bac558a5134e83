#include "commands/team_sharing.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/team_sync.hpp"
#include "cloud/session.hpp"
#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/delivery.hpp"
#include "lib/app_state.hpp"
#include "platform/paths.hpp"
#include "secrets/secrets.hpp"
#include "secrets/store.hpp"

namespace lumora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAssetFolder = "team-assets";

std::optional<fs::path> team_assets_dir() {
  auto data = platform::data_dir();
  if (!data) return std::nullopt;
  return *data / kAssetFolder;
}

// Whether path is the image of a stored watermark preset or a file inside
// team-assets: the page names the file, so nothing else is read and sent away.
bool shareable_asset(db::DbPool& pool, const std::string& path) {
  for (const auto& preset : db::load_watermark_presets(pool))
    if (!trim_ascii_white_space(preset.image_path).empty() &&
        trim_ascii_white_space(preset.image_path) == path)
      return true;
  const auto assets = team_assets_dir();
  if (!assets) return false;
  std::error_code ec;
  const fs::path folder = fs::canonical(*assets, ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  if (ec || file.parent_path() != folder) return false;
  return true;
}

std::string read_asset(const fs::path& path) {
  struct stat st {};
  UniqueFd fd;
  try {
    fd = open_user_file(path, &st);
  } catch (const UserFileError& e) {
    throw CommandError(fmt::format("read asset: {}", e.what()));
  }
  if (static_cast<std::uint64_t>(st.st_size) > kTeamAssetMaxBytes)
    throw CommandError("Watermark image is over 5 MB — too large to share");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError(fmt::format("read asset: {}", std::strerror(errno)));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grew after the check is refused all the same.
    if (bytes.size() > kTeamAssetMaxBytes)
      throw CommandError("Watermark image is over 5 MB — too large to share");
  }
  return bytes;
}

} // namespace

std::string team_asset_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One "_" for the whole UTF-8 sequence: its continuation bytes go with it.
    ++i;
    if (c >= 0xC0)
      while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80)
        ++i;
  }
  return out;
}

json license_team_sync(AppState& app, const Args& args) {
  const auto action = args.required<std::string>("action");
  const auto item_type = args.optional<std::string>("itemType");
  const auto item_key = args.optional<std::string>("itemKey");
  const auto name = args.optional<std::string>("name");
  const auto payload_text = args.optional<std::string>("payload");
  const auto attach_for = args.optional<std::int64_t>("attachFtpPasswordFor");
  auto& pool = args.state(app.db, "pool");

  const auto credential = cloud::team_sync_credential(pool);
  if (!credential) throw CommandError(std::string(cloud::kNoTeamCredential));

  json payload = nullptr;
  if (payload_text) {
    try {
      payload = json::parse(*payload_text);
    } catch (const json::parse_error& e) {
      throw CommandError(fmt::format("Bad payload JSON: {}", e.what()));
    }
  }
  if (attach_for && payload.is_object())
    if (auto password = secrets::ftp_password_load(*attach_for)) payload["password"] = *password;

  json request = json::object();
  request["action"] = action;
  request["item_type"] = item_type ? json(*item_type) : json(nullptr);
  request["item_key"] = item_key ? json(*item_key) : json(nullptr);
  request["name"] = name ? json(*name) : json(nullptr);
  request["payload"] = std::move(payload);
  return api::team_sync_post(pool, std::move(request), *credential);
}

json team_asset_read_b64(AppState& app, const Args& args) {
  const auto path = args.required<std::string>("path");
  auto& pool = args.state(app.db, "pool");
  if (!shareable_asset(pool, path))
    throw CommandError(
        fmt::format("read asset: {} is neither a watermark preset's image nor a team asset", path));
  return secrets::base64_encode(read_asset(path));
}

json team_asset_write(AppState&, const Args& args) {
  const auto file_name = args.required<std::string>("fileName");
  const auto data = args.required<std::string>("dataB64");
  const std::string safe = team_asset_file_name(file_name);
  if (safe.empty() || safe.front() == '.') throw CommandError("Bad asset name");
  const auto bytes = secrets::base64_decode(data);
  if (!bytes) throw CommandError("Bad asset data: not standard Base64 text");
  const auto data_dir = platform::data_dir();
  if (!data_dir) throw CommandError("app data dir: the data folder could not be resolved");
  const fs::path folder = *data_dir / kAssetFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CommandError(fmt::format("create team-assets: {}", ec.message()));
  const fs::path target = folder / safe;
  try {
    write_file_atomic(
        target, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("write asset: {}", e.what()));
  }
  return path_text(target);
}

void register_team_sharing(CommandTable& table) {
  table.add("license_team_sync", license_team_sync);
  table.add("team_asset_read_b64", team_asset_read_b64);
  table.add("team_asset_write", team_asset_write);
}

} // namespace lumora
