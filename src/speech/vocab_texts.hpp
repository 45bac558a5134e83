#pragma once
// The speech tokenizer's vocabulary, compiled into the program: the build turns
// third_party/whisper-vocab/ (made by scripts/fetch-whisper-vocab) into a source.
#include <string_view>

namespace lumora::speech {

// Token string to id, in id order: the 50,257 byte-level tokens (798,156 bytes).
std::string_view builtin_vocab_json();
// The speech model's 1,607 added tokens, ids 50257 to 51863 (34,604 bytes).
std::string_view builtin_added_tokens_json();

} // namespace lumora::speech
