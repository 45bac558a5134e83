#pragma once
// Safe file-name components made from names people type or patterns build.
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// "/", ":" and "\" become "-", control characters spaces; a run of two or more
// "-" and "." becomes one "-"; white space and leading or trailing "-" and "."
// are trimmed. May be empty: callers decide what an empty name means.
std::string sanitize_file_name(std::string_view text);

// One safe path component from a name another device or a server gives a file:
// the bidirectional controls dropped (U+202E would show "\u202Egpj.exe" as
// "exe.jpg"), trimmed, every "/", ":" and "\" made "-"; nothing for a blank
// name, "." or ".." or one holding a NUL.
std::optional<std::string> sanitize_received_name(std::string_view name);

// A code point below U+0020, U+007F to U+009F, or a line or paragraph
// separator (U+2028, U+2029): nothing a person means to type into a name.
bool has_control_character(std::string_view name);

enum class NameRules {
  Portable, // also usable on Windows: the texts shown under a rename field
  InPlace,  // one plain name inside its folder: the least any rename needs
};

// The first problem with a file name typed for a photo, as the text shown to
// the person; none when it is usable. Portable: "Type a name", "Can't use {c} in
// a name", "Can't use that character", "Can't start with a period", "Can't end
// with a period or space", "Windows reserves that name", "That name is too
// long". InPlace: "empty target name: {name}" ("" or "."), "unsafe path in
// target name: {name}" ("/" anywhere or ".."), "Can't use that character".
std::optional<std::string> name_problem(std::string_view name,
                                        NameRules rules = NameRules::Portable);

} // namespace lumora
