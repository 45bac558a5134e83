/*
 * Builds chains of errors by hand, each link given its cause, and reads them back: what() gives
 * the outermost text, causes() the texts below it from the outside in, and error_chain_text()
 * joins them all with colons. A private link flags its causes, and the flag passes on to errors
 * built above it.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace lumora {
namespace {

TEST(ChainedError, WhatIsTheOutermostTextAndTheLogTextCarriesEveryCause) {
  const std::runtime_error root("No such file or directory");
  const ChainedError middle("reading /tmp/a.jpg", root);
  const ChainedError outer("decoding image", middle);

  EXPECT_STREQ(outer.what(), "decoding image");
  EXPECT_EQ(outer.causes(),
            (std::vector<std::string>{"reading /tmp/a.jpg", "No such file or directory"}));
  EXPECT_EQ(error_chain_text(outer),
            "decoding image: reading /tmp/a.jpg: No such file or directory");
  // Caught as a plain exception, the chain is still found.
  const std::exception& plain = outer;
  EXPECT_EQ(error_chain_text(plain), error_chain_text(outer));
}

TEST(ChainedError, WithoutCauseOrForOtherExceptionsTheChainIsTheTextAlone) {
  EXPECT_EQ(error_chain_text(ChainedError("engine unavailable")), "engine unavailable");
  EXPECT_TRUE(ChainedError("engine unavailable").causes().empty());
  EXPECT_EQ(error_chain_text(std::runtime_error("boom")), "boom");
}

TEST(ChainedError, APrivateCauseKeepsEveryErrorBuiltOnItPrivate) {
  const std::runtime_error root("invalid type: string \"secret-7d1\", expected i64");
  // Private are the causes below this error, here the root text that quotes a secret.
  const PrivateChainedError reading("parsing refresh response", root);
  const ChainedError outer("requesting download URLs", reading);
  // It has the same text as outer, so the differing flag can only come from the cause.
  const ChainedError unrelated("requesting download URLs", std::runtime_error("timed out"));

  EXPECT_TRUE(reading.causes_private());
  EXPECT_TRUE(outer.causes_private());
  EXPECT_FALSE(unrelated.causes_private());
  EXPECT_FALSE(ChainedError("plain").causes_private());
  // The log still gets the whole chain.
  EXPECT_EQ(error_chain_text(outer), "requesting download URLs: parsing refresh response: "
                                     "invalid type: string \"secret-7d1\", expected i64");
}

} // namespace
} // namespace lumora
