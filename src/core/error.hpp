#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {

// A failure whose text is written for the person using the application; the
// front end shows it unchanged.
class CommandError : public std::runtime_error {
public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// A CommandError the command has already logged at the level it deserves (a
// refusal remembered from an earlier ask, say): the answer is the same, and the
// dispatcher does not log it a second time.
class LoggedCommandError : public CommandError {
public:
  using CommandError::CommandError;
};

// A failure with a short context of its own and the failure that caused it.
// what() is the context alone (a command answers only that); the causes are
// kept for the log, outermost first.
class ChainedError : public std::runtime_error {
public:
  explicit ChainedError(const std::string& text) : std::runtime_error(text) {}
  // Keeps the cause's whole chain when the cause is itself a ChainedError.
  ChainedError(const std::string& text, const std::exception& cause);

  const std::vector<std::string>& causes() const noexcept { return causes_; }

private:
  std::vector<std::string> causes_;
};

// The error's text followed by each of its causes, joined with ": ".
std::string error_chain_text(const std::exception& error);

} // namespace lumora
