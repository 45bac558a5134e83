#pragma once
// The cloud commands answer a failure with its causes, as the archive writer
// does: "calling /api/galleries" alone does not say whether the network, the
// server's certificate or an answer past its cap stopped the call.
#include <utility>

#include "commands/command_table.hpp"
#include "core/error.hpp"

namespace lumora {

inline CommandFn answering_chain(CommandFn body) {
  return [body = std::move(body)](AppState& app, const Args& args) -> json {
    try {
      return body(app, args);
    } catch (const ChainedError& e) {
      if (e.causes().empty() || e.causes_private()) throw;
      throw CommandError(error_chain_text(e));
    }
  };
}

} // namespace lumora
