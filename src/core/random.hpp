#pragma once
// Bytes from the system's random source, for keys, nonces and identifiers.
#include <cstdint>
#include <span>

namespace lumora {

// Fills out from getrandom, retrying interruptions and continuing short reads.
// Throws std::system_error "reading the system random source: {cause}".
void fill_random(std::span<std::uint8_t> out);

} // namespace lumora
