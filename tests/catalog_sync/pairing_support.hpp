#pragma once
// The pairing tests' helpers: a QR code read back the way a phone's camera
// would, from the picture the SVG draws.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/catalog_sync/addresses.hpp"

namespace lumora::testing {

// Why a picture cannot be read back here (a tool missing), else nothing.
std::optional<std::string> qr_tools_missing();

// The text the SVG's code holds, rasterised at 4x and scanned; the tool's
// complaint when nothing is found.
std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& scratch);

// A default route through iface in /proc/net/route form.
std::string default_route_via(const std::string& iface);

// Injects these address sources for the life of the object.
class ScopedAddressSources {
public:
  explicit ScopedAddressSources(catalog_sync::AddressSources sources);
  ~ScopedAddressSources();
};

} // namespace lumora::testing
