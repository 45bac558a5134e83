#pragma once
// The send command over its two replaceable steps: the engine that delivers
// the files and the writer of their outcomes. ftp_send uses the real ones;
// tests put in steps that fail the way the real ones only rarely do.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "ftp/send/send_engine.hpp"
#include "ftp/send_records.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::ftp {

struct SendSteps {
  std::function<SendResult(const SendSettings&, const CropMap&, const AdjustMap&,
                           const std::vector<std::string>&,
                           const std::optional<std::vector<std::string>>&,
                           const std::optional<std::vector<std::string>>&, SendContext)>
      engine = ftp_send_batch;
  std::function<std::string(const std::vector<OutcomeRow>&)> encode_outcomes = outcome_rows_to_json;
};

json ftp_send_with(AppState& app, const Args& args, const SendSteps& steps);

// {sendId}: asks the running send of that id to stop. Answers send_id and
// cancelled, false when no such send is running.
json ftp_send_cancel(AppState& app, const Args& args);

} // namespace lumora::ftp
