#pragma once
// The pairing code a phone scans: where to reach this computer, with which
// token, and which computer it is; and the replacement of that token.
#include <string>
#include <vector>

#include "commands/catalog_sync/addresses.hpp"
#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::catalog_sync {

struct PairingQr {
  std::string svg;
  std::string payload; // the exact text the code encodes
};
json to_json(const PairingQr& qr); // keys svg, payload

// Keys in byte order at every depth, compact: host, hosts, id, name, port, token, v.
std::string pairing_payload(const std::vector<InterfaceAddress>& addresses,
                            const std::string& device_id, const std::string& name,
                            const std::string& token);

// The code for the stored token (minted when none is stored) and the
// addresses of this moment. Throws CommandError with the token's or the
// encoder's text.
PairingQr render_sync_qr_svg();

// Stores a new token, restarts a running server so that it checks it, and
// answers the new code. A restart that keeps failing leaves the server off
// and is logged; the new token is answered all the same.
PairingQr regenerate_pairing_token(AppState& app);

// Whether regenerate_pairing_token stored a token during this run.
bool token_regenerated_this_launch();

} // namespace lumora::catalog_sync
