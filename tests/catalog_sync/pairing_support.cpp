/*
 * Reads a QR picture back through two external programs, one drawing the SVG as a PNG and one
 * scanning that, and injects made-up network data for the pairing tests. Callers check first that
 * both tools are present.
 */
#include "pairing_support.hpp"

#include <unistd.h>

#include "platform/child_process.hpp"
#include "temp_home.hpp"

namespace lumora::testing {

namespace {
constexpr const char* kRasteriser = "/usr/bin/rsvg-convert";
constexpr const char* kScanner = "/usr/bin/zbarimg";
} // namespace

std::optional<std::string> qr_tools_missing() {
  for (const char* tool : {kRasteriser, kScanner})
    if (::access(tool, X_OK) != 0)
      return std::string(tool) + " is not installed (scripts/install-deps brings it)";
  return std::nullopt;
}

// A failing tool's message is returned in place of the text, so the caller's comparison fails and
// shows the reason.
std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& scratch) {
  const auto svg_path = scratch / "code.svg";
  const auto png_path = scratch / "code.png";
  write_file(svg_path, svg);
  auto raster =
      platform::run_child(kRasteriser, {"-z", "4", "-o", png_path.string(), svg_path.string()});
  if (raster.exit_status != 0) return "rsvg-convert failed: " + raster.err;
  auto scan = platform::run_child(kScanner, {"--nodbus", "-q", "--raw", png_path.string()});
  if (scan.exit_status != 0) return "zbarimg found no code: " + scan.err;
  std::string text = scan.out;
  if (text.ends_with('\n')) text.pop_back(); // --raw ends each symbol with a line feed
  return text;
}

std::string default_route_via(const std::string& iface) {
  return "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n" +
         iface + "\t00000000\t0100080A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n";
}

ScopedAddressSources::ScopedAddressSources(catalog_sync::AddressSources sources) {
  catalog_sync::testing::set_address_sources([sources] { return sources; });
}
// Clears the injection instead of restoring an earlier one, so two of these objects must not
// overlap.
ScopedAddressSources::~ScopedAddressSources() { catalog_sync::testing::set_address_sources({}); }

} // namespace lumora::testing
