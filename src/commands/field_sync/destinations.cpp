#include <array>
#include <string>

#include <fmt/format.h>

#include "commands/field_sync/exports.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "db/delivery.hpp"
#include "lib/page_files.hpp"
#include "secrets/secrets.hpp"
#include "secrets/store.hpp"

namespace lumora::field_sync {
namespace {

using sorted = nlohmann::json;

// Every poll of the phone reads and encodes each watermark again: a logo is
// far below this, and a larger image is left for the phone to do without.
constexpr std::uint64_t kMaxPhoneWatermarkBytes = 8ull * 1024 * 1024;

// The destination's record, keys re-sorted for the wire.
sorted destination_fields(const db::FtpDestination& d) { return sorted(db::to_json(d)); }

sorted watermark_fields(const db::WatermarkPreset& p) {
  sorted w(db::to_json(p));
  w["image_path"] = lossy_utf8(p.image_path);
  // Whole, as the phone draws it. The page named the path, so never one of
  // the application's own files (the vault key, the secrets); through the
  // shared open, so a FIFO or device at the path is a failed read, never a
  // worker blocked on it.
  try {
    const ScopeAnswer reach = page_reach(p.image_path, PageUse::Photo);
    if (reach.reach == Reach::Inside)
      w["image_b64"] = secrets::base64_encode(read_user_file(reach.real, kMaxPhoneWatermarkBytes));
  } catch (const std::exception&) {
    // A moved, deleted, odd or oversized image leaves only image_b64 out.
  }
  return w;
}

} // namespace

std::string seal_field_password(std::string_view token, std::string_view password) {
  // The phone derives the same key from the token it stores. The token also
  // travels in clear in every request header, so this keeps the password out
  // of casual view, not away from a listener on the network: the setting
  // field_send_passwords turned off keeps them on the desktop altogether.
  const secrets::VaultKey key = sha256_bytes(token);
  std::array<std::uint8_t, secrets::kGcmNonceLen> nonce{};
  fill_random(nonce);
  std::string sealed(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  try {
    sealed += secrets::aes_gcm_seal(key, nonce, password);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("aes seal: {}", e.what()));
  }
  return secrets::base64_encode(sealed);
}

nlohmann::json export_field_destinations(db::DbPool& pool, std::string_view token,
                                         bool include_passwords, const PasswordLookup& passwords) {
  const auto presets = db::load_watermark_presets(pool);
  const auto destinations = db::load_ftp_destinations(pool);
  const PasswordLookup& lookup = passwords ? passwords : PasswordLookup(&secrets::ftp_password_get);

  sorted list = sorted::array();
  for (const db::FtpDestination& d : destinations) {
    sorted out = destination_fields(d);
    if (include_passwords && d.password_present) {
      std::optional<std::string> password;
      try {
        password = lookup(d.id);
      } catch (const std::exception&) {
        // Exported as if no password were saved: the phone asks for it then.
      }
      if (password) out["password_enc"] = seal_field_password(token, *password);
    }
    if (d.watermark_preset_id) {
      for (const db::WatermarkPreset& p : presets) {
        if (p.id == *d.watermark_preset_id) {
          out["watermark"] = watermark_fields(p);
          break;
        }
      }
    }
    list.push_back(std::move(out));
  }
  return sorted{{"v", 1}, {"destinations", std::move(list)}};
}

} // namespace lumora::field_sync
