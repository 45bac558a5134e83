#pragma once
// The reply a field route gives for an error: status 500 and {"error": text},
// with every double quote of the text turned into a single one.
#include <exception>
#include <string_view>

#include "commands/catalog_sync/router.hpp"

namespace lumora::field_sync {

inline catalog_sync::FieldReply field_error_reply(std::string_view message) {
  return {500, catalog_sync::error_body(message)};
}

inline catalog_sync::FieldReply field_error_reply(const std::exception& error) {
  return field_error_reply(error.what());
}

} // namespace lumora::field_sync
