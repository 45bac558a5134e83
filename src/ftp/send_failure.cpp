/*
 * Turns a failed connection or send into words for the user. probe_worthy_failure tells whether
 * the state of the network could explain an error, network_probe finds that state, and
 * network_diagnose combines the two into a headline and a detail, which join_headline_detail can
 * merge into one text. The first and third share the test network_may_explain, so a state passed
 * for a failure it cannot explain is ignored. send_failure_summary works apart from these and
 * condenses the outcomes of a whole send into one message.
 */
#include "ftp/send_failure.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/settings.hpp"
#include "ftp/client/stream.hpp"
#include "platform/connectivity.hpp"

namespace lumora::ftp {
namespace {

constexpr std::chrono::seconds kProbeLimit{4};
constexpr std::chrono::milliseconds kConnectivityLimit{1'500};
constexpr std::size_t kCauseLimit = 240; // characters


// The first limit code points of a UTF-8 text, and whether anything was left out.
std::pair<std::string_view, bool> first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut never splits
    // one. "äbc" with limit 2 stops before "c" and keeps three bytes. A text of exactly limit
    // characters comes back whole, with false.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return {text.substr(0, i), true};
    ++count;
  }
  return {text, false};
}

} // namespace

// A missing, blank or unreadable setting gives the default host.
std::string network_probe_host(db::DbPool& pool) {
  try {
    if (auto value = db::settings_value_pooled(pool, kProbeHostSetting)) {
      std::string host(trim_ascii_white_space(*value));
      if (!host.empty()) return host;
    }
  } catch (const std::exception&) {
    // An unreadable setting must not stop the wording of a failure.
  }
  return std::string(kDefaultProbeHost);
}

// Only a 2xx answer with the expected body counts as online. A redirect such as 302, or a 200
// carrying a login page, is taken as a captive portal, since something else answered in place of
// the probe page.
NetworkState network_state_of_answer(long status, std::string_view body) {
  if (status < 200 || status > 299) return NetworkState::CaptivePortal;
  const std::string text = ascii_lower(trim_ascii_white_space(body));
  if (text == "success" || text.find("<title>success</title>") != std::string::npos)
    return NetworkState::Online;
  return NetworkState::CaptivePortal;
}

// Exceptions become states, so a failed probe cannot replace the error being explained. A send
// error of a specific kind means offline; kind Other or any other exception leaves the state
// undetermined.
NetworkState network_probe(std::string_view host) {
  try {
    api::HttpClient client(std::string(api::kUserAgent), kProbeLimit, kProbeLimit);
    const api::HttpResponse answer =
        client.send(client.request("GET", fmt::format("http://{}/hotspot-detect.html", host)));
    return network_state_of_answer(answer.status, answer.body);
  } catch (const api::HttpSendError& e) {
    return e.kind() == api::HttpFailureKind::Other ? NetworkState::Undetermined
                                                   : NetworkState::Offline;
  } catch (...) {
    return NetworkState::Undetermined;
  }
}

std::optional<NetworkState> network_state_of_connectivity(std::uint32_t value) {
  switch (value) {
  case 1:
  case 3: return NetworkState::Offline;
  case 2: return NetworkState::CaptivePortal;
  case 4: return NetworkState::Online;
  // A value outside 1 to 4 gives no state, and network_probe then goes on to the HTTP request.
  default: return std::nullopt;
  }
}

NetworkState network_probe(db::DbPool& pool) {
  // Asks the system first, which needs no request to an outside host. The HTTP probe, with its
  // longer limit, runs only when that gives no usable answer.
  if (const auto value = platform::network_manager_connectivity(kConnectivityLimit))
    if (const auto state = network_state_of_connectivity(*value)) return *state;
  const std::string host = network_probe_host(pool);
  if (host.empty()) return NetworkState::Undetermined;
  return network_probe(host);
}

namespace {

// Whether the state of the internet can explain the failure at all.
bool network_may_explain(const ConnectFailure& failure) {
  // All three must hold. A server given by a local address is reached without the internet, so
  // being offline would not explain its failure.
  return connection_level(failure.stage) && !offline_ruled_out(failure) &&
         !local_network_literal(failure.host);
}

} // namespace

bool connection_level(ConnectStage stage) {
  return stage == ConnectStage::Lookup || stage == ConnectStage::Connect ||
         stage == ConnectStage::Greeting || stage == ConnectStage::Tls;
}

// Returns null both when the error holds no ConnectFailure and when the network could not explain
// the one it holds.
const ConnectFailure* probe_worthy_failure(const std::exception& error) noexcept {
  const ConnectFailure* failure = find_connect_failure(error);
  return failure != nullptr && network_may_explain(*failure) ? failure : nullptr;
}

// The first matching case sets the headline: no connect failure, changed host key, known network
// state, timed-out connect, then the failure's own text. The detail holds the full error chain in
// every case.
FailureWording network_diagnose(const std::exception& error, std::optional<NetworkState> state) {
  FailureWording out;
  out.detail = error_chain_text(error);
  const ConnectFailure* failure = find_connect_failure(error);
  if (failure == nullptr) {
    out.headline = error.what();
    return out;
  }
  const std::string text = failure->text();
  // Checked before the network state, so a changed key is not hidden behind an offline or portal
  // headline.
  if (failure->host_key_changed) {
    out.headline = fmt::format(fmt::runtime(kHostKeyChangedHeadline), failure->host, failure->port);
    return out;
  }
  if (network_may_explain(*failure) && state && *state != NetworkState::Undetermined) {
    switch (*state) {
    case NetworkState::CaptivePortal: out.headline = kCaptivePortalHeadline; return out;
    case NetworkState::Offline: out.headline = kOfflineHeadline; return out;
    // Undetermined was excluded above, so this is the wording for Online.
    default:
      out.headline = fmt::format("{}. The internet is fine, so check the host and port, or whether "
                                 "a firewall is blocking FTP.",
                                 text);
      return out;
    }
  }
  if (failure->stage == ConnectStage::Connect && failure->timed_out) {
    out.headline = fmt::format(
        "{}. Check the host and port, and that you are on a network that allows FTP.", text);
    return out;
  }
  out.headline = text;
  return out;
}

// Avoids saying the headline twice: "Login failed" with detail "Login failed: 530 denied" gives
// "Login failed" and, on a second line, "530 denied". A detail that starts differently is kept
// whole on the second line.
std::string join_headline_detail(std::string_view headline, std::string_view detail) {
  if (detail == headline) return std::string(headline);
  if (detail.starts_with(headline)) {
    std::string_view rest = detail.substr(headline.size());
    while (!rest.empty() && (rest.front() == ':' || rest.front() == ' '))
      rest.remove_prefix(1);
    if (rest.empty()) return std::string(headline);
    return fmt::format("{}\n{}", headline, rest);
  }
  return fmt::format("{}\n{}", headline, detail);
}

// Groups the failures by cause and names the most frequent. Of ten files with failures A, A, B and
// C, the result is "4 of 10 files failed. Most common cause (2 files): A. 2 other causes are in
// the Delivery log." Returns none when nothing failed.
std::optional<std::string> send_failure_summary(const std::vector<OutcomeRow>& outcomes) {
  struct Cause {
    std::string text;
    std::size_t count = 0;
  };
  std::vector<Cause> causes; // in first-met order
  std::size_t failed = 0;
  for (const OutcomeRow& o : outcomes) {
    if (o.ok) continue;
    ++failed;
    std::string cause;
    if (o.error) {
      std::string_view line(*o.error);
      // Only the first line identifies a cause, so errors that differ just in later detail lines
      // are counted together.
      line = line.substr(0, line.find('\n'));
      cause = std::string(trim_unicode_white_space(line));
    }
    // Rows with no error text and rows whose first line is blank share this one cause.
    if (cause.empty()) cause = "unknown error";
    auto it =
        std::find_if(causes.begin(), causes.end(), [&](const Cause& c) { return c.text == cause; });
    if (it == causes.end())
      causes.push_back({std::move(cause), 1});
    else
      ++it->count;
  }
  if (failed == 0) return std::nullopt;
  // Stable, so causes with equal counts stay in first-met order and the earliest of them is named.
  std::stable_sort(causes.begin(), causes.end(),
                   [](const Cause& a, const Cause& b) { return a.count > b.count; });

  const std::string headline = failed == outcomes.size()
                                   ? fmt::format("All {} files failed", outcomes.size())
                                   : fmt::format("{} of {} files failed", failed, outcomes.size());
  // Shortened only now, after grouping, so long causes that differ past the limit stay separate.
  // kept points into the first cause's text, so causes must not change before top is built.
  const auto [kept, cut] = first_characters(causes.front().text, kCauseLimit);
  const std::string top = cut ? fmt::format("{}\u2026", kept) : std::string(kept);
  if (causes.size() == 1) return fmt::format("{}: {}", headline, top);
  const std::size_t top_count = causes.front().count;
  const std::size_t others = causes.size() - 1;
  return fmt::format("{}. Most common cause ({} file{}): {}. {} other cause{} are in the "
                     "Delivery log.",
                     headline, top_count, top_count == 1 ? "" : "s", top, others,
                     others == 1 ? "" : "s");
}

} // namespace lumora::ftp
