#pragma once
#include <stdexcept>
#include <string>

namespace lumora {

// A failure whose text is written for the person using the application; the
// front end shows it unchanged.
class CommandError : public std::runtime_error {
public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace lumora
