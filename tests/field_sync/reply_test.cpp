/*
 * Checks that an exception's message becomes a status 500 reply holding a compact JSON object,
 * with double quotes in the text replaced by single ones.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "commands/field_sync/reply.hpp"

namespace lumora::testing {
namespace {

TEST(FieldErrorReply, AnswersServerErrorWithQuotesMadeSingle) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // The empty message still has to give an error key, with empty text.
  for (const Case& c : {Case{R"(no such table "rosters")", "no such table 'rosters'"},
                        Case{"disk I/O error", "disk I/O error"}, Case{"", ""}}) {
    auto reply = field_sync::field_error_reply(std::runtime_error(c.message));
    EXPECT_EQ(reply.status, 500) << c.message;
    auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body, (nlohmann::json{{"error", c.shown}})) << reply.body;
    EXPECT_EQ(reply.body, body.dump()) << "compact JSON";
  }
}

} // namespace
} // namespace lumora::testing
