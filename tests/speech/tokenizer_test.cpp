// Token ids back to text with the built-in vocabulary, the special ids the
// decoder needs, and the build's refusals of inconsistent vocabulary texts.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "speech/tokenizer.hpp"
#include "speech/vocab_texts.hpp"

namespace lumora::speech {
namespace {

// Checks the token table from two sides. Several tests on the built-in texts share one tokenizer,
// loaded by the first test that asks for it and kept until the program ends, while the build tests
// pass small handwritten JSON texts to build_whisper_tokenizer. A build places each token at its
// id and looks up the special ones by name; decode then joins the bytes of the ordinary ids and
// leaves out special and unknown ones. Texts that do not fit together make the build throw.
const WhisperTokenizer& builtin() {
  static const WhisperTokenizer t = load_whisper_tokenizer();
  return t;
}

TEST(BuiltinVocabulary, HasThePublishedSizeAndLayout) {
  const std::string_view vocab = builtin_vocab_json();
  const std::string_view added = builtin_added_tokens_json();
  EXPECT_EQ(vocab.size(), 798156u);
  EXPECT_EQ(added.size(), 34604u);
  // A token's leading space is spelled with another character of the byte-level alphabet, so a
  // plain space or line break here would mean the text was reformatted.
  EXPECT_EQ(vocab.find_first_of(" \n"), std::string_view::npos);
  EXPECT_TRUE(vocab.starts_with(R"({"!":0,"\"":1,)"));
  EXPECT_TRUE(vocab.ends_with(R"("<|endoftext|>":50256})"));
  EXPECT_TRUE(added.starts_with("{\n  \"<|0.00|>\": 50363,\n"));
  EXPECT_TRUE(added.ends_with("  \"<|yo|>\": 50324,\n  \"<|zh|>\": 50259\n}\n"));
}

TEST(WhisperTokenizer, BuiltinTableSpecialIdsAndNamedTokens) {
  const WhisperTokenizer& t = builtin();
  EXPECT_EQ(t.tokens.size(), 51864u);
  // 51864 tokens less the 50256 ids below the end token leave 1608, so the special ids run without
  // a gap up to the last id, 51863.
  ASSERT_EQ(t.special_ids.size(), 1608u);
  for (std::size_t i = 0; i < t.special_ids.size(); ++i)
    ASSERT_EQ(t.special_ids[i], 50256u + i) << "special id " << i;

  const struct {
    const char* name;
    std::uint32_t got, want;
  } named[] = {
      {"end", t.end, 50256},
      {"start of transcript", t.start_of_transcript, 50257},
      {"English", t.english, 50258},
      {"translate", t.translate, 50357},
      {"transcribe", t.transcribe, 50358},
      {"start of LM", t.start_of_lm, 50359},
      {"start of previous", t.start_of_prev, 50360},
      {"no speech is <|nocaptions|>", t.no_speech, 50361},
      {"no timestamps", t.no_timestamps, 50362},
      {"first time token", t.first_time, 50363},
  };
  for (const auto& n : named)
    EXPECT_EQ(n.got, n.want) << n.name;
}

TEST(WhisperTokenizer, TheFirst256TokensAreTheBytesInTheByteLevelOrder) {
  const WhisperTokenizer& t = builtin();
  std::set<unsigned char> seen;
  for (std::uint32_t id = 0; id < 256; ++id) {
    ASSERT_EQ(t.tokens[id].size(), 1u) << "id " << id;
    seen.insert(static_cast<unsigned char>(t.tokens[id][0]));
  }
  // 256 different values from 256 one-byte tokens: no byte is missing and none comes twice.
  EXPECT_EQ(seen.size(), 256u);
  // The printable bytes first, then the others from U+0100 on.
  EXPECT_EQ(t.tokens[0], "!");
  // '!' to '~' are 94 bytes at ids 0 to 93, 0xA1 to 0xAC take 94 to 105 and 0xAE to 0xFF take 106
  // to 187. The bytes left over follow in rising order: 0x00 to 0x20 at 188 to 220, 0x7F to 0xA0
  // at 221 to 254, and 0xAD at 255.
  EXPECT_EQ(t.tokens[93], "~");
  EXPECT_EQ(t.tokens[94], "\xA1");
  // Built with a length, because the literal "\0" would compare as an empty string.
  EXPECT_EQ(t.tokens[188], std::string(1, '\0'));
  EXPECT_EQ(t.tokens[220], " ");
  EXPECT_EQ(t.tokens[255], "\xAD");
}

struct DecodeCase {
  const char* name;
  std::vector<std::uint32_t> ids;
  std::string text;
};

TEST(WhisperTokenizer, DecodesIdsToText) {
  // By the order checked above, id 127 is byte 0xC3 (0xAE + 127 - 106) and id 102 is 0xA9 (0xA1 +
  // 102 - 94), together one two-byte character. The bytes must be joined before they are checked
  // as UTF-8: decoding token by token would give two replacements here.
  const DecodeCase cases[] = {
      {"start of transcript", {50257}, ""},
      {"no timestamps", {50362}, ""},
      {"end of text", {50256}, ""},
      {"a time token", {50363 + 700}, ""},
      {"the last time token", {51863}, ""},
      {"an id past the table", {60000}, ""},
      {"comma", {11}, ","},
      {"single space", {220}, " "},
      {"words keep their leading space", {18435, 995, 11}, " Hello world,"},
      {"special ids among words add nothing", {50257, 50258, 50358, 50362, 18435, 50256}, " Hello"},
      {"a character split over two tokens joins", {127, 102}, "\xC3\xA9"},
      {"a special id between its halves does not part them", {127, 50363, 102}, "\xC3\xA9"},
      {"a character cut off is one replacement", {127}, "\xEF\xBF\xBD"},
      {"cut off before a comma", {127, 11}, "\xEF\xBF\xBD,"},
      {"three of four bytes of an emoji are one replacement", {172, 253, 246}, "\xEF\xBF\xBD"},
      {"all four are the emoji", {172, 253, 246, 222}, "\xF0\x9F\x98\x80"},
      {"a stray continuation byte", {102, 11}, "\xEF\xBF\xBD,"},
      {"nothing", {}, ""},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(builtin().decode(c.ids), c.text) << c.name;
}

TEST(WhisperTokenizer, TheSharedTokenizerIsBuiltOnce) {
  const WhisperTokenizer& first = whisper_tokenizer();
  // Equal addresses show that both calls return the same object, not two equal tables.
  EXPECT_EQ(&first, &whisper_tokenizer());
  EXPECT_EQ(first.tokens.size(), 51864u);
  EXPECT_EQ(first.decode(std::vector<std::uint32_t>{18435}), " Hello");
}

// Added tokens naming every special token the build looks up.
std::string added_with(const std::string& no_speech_entries) {
  // The argument is spliced in before the closing brace, so it must be empty or begin with a
  // comma. Ids 10 to 18 are taken here.
  return R"({"<|endoftext|>":10,"<|startoftranscript|>":11,"<|en|>":12,"<|translate|>":13,)"
         R"("<|transcribe|>":14,"<|startoflm|>":15,"<|startofprev|>":16,"<|notimestamps|>":17,)"
         R"("<|0.00|>":18)" +
         no_speech_entries + "}";
}

TEST(BuildWhisperTokenizer, NoSpeechPrefersItsOwnTokenAndAddedTokensComeFirst) {
  const WhisperTokenizer own = build_whisper_tokenizer(
      R"({"a":0})", added_with(R"(,"<|nospeech|>":20,"<|nocaptions|>":19)"));
  // Both names are present, so the id 20 comes from the preference for <|nospeech|>, not from a
  // lack of choice.
  EXPECT_EQ(own.no_speech, 20u);
  const WhisperTokenizer fallback =
      build_whisper_tokenizer(R"({"a":0,"<|en|>":5})", added_with(R"(,"<|nocaptions|>":19)"));
  EXPECT_EQ(fallback.no_speech, 19u);
  EXPECT_EQ(fallback.english, 12u);
  // The table reaches to the highest id, 19, plus one; the unused ids between 0 and 10 count too.
  EXPECT_EQ(fallback.tokens.size(), 20u);
}

TEST(BuildWhisperTokenizer, VocabularyEntriesThatLookSpecialAreSpecial) {
  const WhisperTokenizer t = build_whisper_tokenizer(R"({"a":0,"<|x|>":1,"<|":2,"b":3})",
                                                     added_with(R"(,"<|nocaptions|>":19)"));
  EXPECT_EQ(t.special_ids, (std::vector<std::uint32_t>{1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // Id 1 is special and id 4 belongs to no token, so both add nothing. "<|" has no closing "|>"
  // and stays ordinary text.
  EXPECT_EQ(t.decode(std::vector<std::uint32_t>{0, 1, 2, 3, 4}), "a<|b");
}

struct RefusalCase {
  const char* name;
  std::string vocab, added, text;
};

TEST(BuildWhisperTokenizer, RefusesInconsistentTextsWithTheirChains) {
  const std::string added = added_with(R"(,"<|nocaptions|>":19)");
  // 4294967296 is 2^32, one more than an unsigned 32-bit id can hold. With both texts empty the
  // empty vocabulary is reported, ahead of the missing special tokens.
  const RefusalCase cases[] = {
      {"broken vocabulary JSON", R"({"a":)", added,
       "parsing vocab.json: [json.exception.parse_error.101] parse error at line 1, column 6: "
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal"},
      {"added tokens not an object", R"({"a":0})", "[1]",
       "parsing added_tokens.json: the text is not a JSON object"},
      {"a negative id", R"({"a":-1})", added,
       R"(parsing vocab.json: the id of "a" is not an unsigned 32-bit integer)"},
      {"an id past 32 bits", R"({"a":4294967296})", added,
       R"(parsing vocab.json: the id of "a" is not an unsigned 32-bit integer)"},
      {"both empty", "{}", "{}", "empty vocab"},
      {"a character outside the byte-level alphabet", R"({"a":0,"x€":1})", added,
       "unmapped char '€' in vocab"},
      {"a space written as itself", R"({"a b":0})", added, "unmapped char ' ' in vocab"},
      {"no end token", R"({"a":0})", R"({"<|nocaptions|>":1})",
       R"(special token ["<|endoftext|>"] missing from tokenizer assets)"},
      {"neither no-speech token", R"({"a":0})", added_with(""),
       R"(special token ["<|nospeech|>", "<|nocaptions|>"] missing from tokenizer assets)"},
  };
  for (const RefusalCase& c : cases) {
    try {
      build_whisper_tokenizer(c.vocab, c.added);
      // Reached only when the build returns instead of throwing.
      ADD_FAILURE() << c.name << ": built";
    } catch (const std::exception& e) {
      // The whole chain is compared, so the context in front, such as the name of the text being
      // parsed, is part of what callers can rely on.
      EXPECT_EQ(error_chain_text(e), c.text) << c.name;
    }
  }
}

} // namespace
} // namespace lumora::speech
