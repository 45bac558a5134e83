#pragma once
// The texts a failed delivery is explained with: the summary over the failed
// files of a send, the network check that tells a machine without internet
// and a Wi-Fi sign-in page apart from a server that does not answer, the
// wording of an error that stopped a send or a connection test, and the
// joining of a headline with its detail.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "ftp/connect_failure.hpp"
#include "ftp/send_records.hpp"

namespace lumora::ftp {

enum class NetworkState { Online, CaptivePortal, Offline, Undetermined };

// The setting naming the host of a page that answers "/hotspot-detect.html"
// with a "success" title, asked where NetworkManager does not tell the state.
// No page is asked without the setting.
inline constexpr std::string_view kProbeHostSetting = "network_probe_host";
inline constexpr std::string_view kDefaultProbeHost = "";

inline constexpr std::string_view kOfflineHeadline =
    "No internet connection right now. Check the Wi-Fi or cable, then send again.";
inline constexpr std::string_view kCaptivePortalHeadline =
    "This Wi-Fi wants you to sign in. Open a browser, complete the splash page, then send again.";
// With the host and port of an SFTP server whose key is not its pin.
inline constexpr std::string_view kHostKeyChangedHeadline =
    "The server's identity has changed: {}:{} no longer presents the host key it was first "
    "trusted with";

// The probe host from the settings, trimmed; the default when unset, blank or unreadable.
std::string network_probe_host(db::DbPool& pool);

// GET http://{host}/hotspot-detect.html within 4 s. host may carry a port.
// Never throws.
NetworkState network_probe(std::string_view host);
// NetworkManager's state when it runs and knows one, else the page of the
// setting, else undetermined. Never throws.
NetworkState network_probe(db::DbPool& pool);

// NetworkManager's Connectivity value as a state; none for unknown and
// values it does not define. A network without internet ("limited") is offline.
std::optional<NetworkState> network_state_of_connectivity(std::uint32_t value);

// How a probe answer reads: any status outside 200..299 is a sign-in page, and
// so is a page without the word.
NetworkState network_state_of_answer(long status, std::string_view body);

// Name lookup, connect, greeting and TLS handshake: the stages a dead network stops.
bool connection_level(ConnectStage stage);
// The connection failure of a connection-level stage, which is worth a
// probe: not one that already shows the network works or the server is local.
const ConnectFailure* probe_worthy_failure(const std::exception& error) noexcept;

struct FailureWording {
  std::string headline;
  std::string detail; // the error with its whole chain of causes
};

// state is none when no probe ran.
FailureWording network_diagnose(const std::exception& error, std::optional<NetworkState> state);

// The headline, then on the next line what the detail adds to it.
std::string join_headline_detail(std::string_view headline, std::string_view detail);

// "All 3 files failed: …" or "2 of 5 files failed. Most common cause …"; none
// when no outcome failed.
std::optional<std::string> send_failure_summary(const std::vector<OutcomeRow>& outcomes);

} // namespace lumora::ftp
