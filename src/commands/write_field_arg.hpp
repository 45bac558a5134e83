#pragma once
// One metadata field as the commands receive it: {tag, value, list}, or the
// array [tag, value, list]; all three are required.
#include <array>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "vyn/write_field.hpp"

namespace lumora {

inline constexpr std::array<std::string_view, 3> kWriteFieldKeys = {"tag", "value", "list"};

template <> struct ArgReader<vyn::WriteField> {
  static vyn::WriteField read(const json& v) {
    records::detail::DeclaredFields declared(kWriteFieldKeys);
    records::Fields f(v, "WriteField");
    return {f.required<std::string>("tag"), f.required<std::string>("value"),
            f.required<bool>("list")};
  }
};

} // namespace lumora
