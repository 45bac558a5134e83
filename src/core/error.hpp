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
  // Set when a cause may quote a secret, here or in any cause: the chain is
  // then for the log alone, and a command that answers chains answers the
  // context alone.
  bool causes_private() const noexcept { return causes_private_; }

protected:
  void keep_causes_private() noexcept { causes_private_ = true; }

private:
  std::vector<std::string> causes_;
  bool causes_private_ = false;
};

// A ChainedError whose cause may quote a secret (a token reply that could not
// be read quotes what it read): it answers its context alone wherever chains
// are answered, and so does every error it becomes the cause of.
class PrivateChainedError : public ChainedError {
public:
  PrivateChainedError(const std::string& text, const std::exception& cause)
      : ChainedError(text, cause) {
    keep_causes_private();
  }
};

// The error's text followed by each of its causes, joined with ": ".
std::string error_chain_text(const std::exception& error);

} // namespace lumora
