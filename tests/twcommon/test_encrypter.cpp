// CConnMaker: known scrambled forms, the key positions each byte uses,
// round trips, and odd or bad input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encrypter.h"

namespace {

struct Case {
  const char* key;
  const char* text;
  const char* scrambled;
};

const Case kCases[] = {
    {"x", "abc", "A1A2A3"},  // one-character key: k1 = k2 = 'x' for every byte
    {"ab", "AA", "C0C0"},
    {"harbour", "secret", "BAB5A78CB4B9"},
    {"harbour", "", ""},
};

TEST(Encrypter, KnownForms) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    CConnMaker maker(c.key);
    EXPECT_STREQ(maker.Make(c.text), c.scrambled);
    EXPECT_STREQ(maker.Unmake(c.scrambled), c.text);
  }
}

TEST(Encrypter, ByteUsesKeyPositions2iAnd2iPlus1) {
  const std::string key = "KEY12";  // odd length: the pairs wander round the key
  const std::string text = "abcdefgh";
  CConnMaker maker(key.c_str());
  std::string out = maker.Make(text.c_str());
  ASSERT_EQ(out.size(), 2 * text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char k1 = key[(2 * i) % key.size()], k2 = key[(2 * i + 1) % key.size()];
    unsigned char b = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) + k1) ^ k2;
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", b);
    EXPECT_EQ(out.substr(2 * i, 2), hex) << i;
  }
}

TEST(Encrypter, RoundTripOfRandomTexts) {
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    std::string key(1 + rng() % 12, '\0'), text(rng() % 40, '\0');
    for (char& c : key) c = static_cast<char>(1 + rng() % 255);
    for (char& c : text) c = static_cast<char>(1 + rng() % 255);  // no NULs
    CConnMaker maker(key.c_str());
    std::string scrambled = maker.Make(text.c_str());
    EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(maker.Unmake(scrambled.c_str()), text);
  }
}

TEST(Encrypter, OddTrailingCharacterIgnored) {
  CConnMaker maker("harbour");
  EXPECT_STREQ(maker.Unmake("BAB5A78CB4B9F"), "secret");
  EXPECT_STREQ(maker.Unmake("B"), "");
}

TEST(Encrypter, BadInputGivesEmptyText) {
  CConnMaker maker("harbour");
  EXPECT_STREQ(maker.Unmake("ba"), "");  // lower case is not a digit of the form
  EXPECT_STREQ(maker.Unmake("BAZZ"), "");
  EXPECT_STREQ(maker.Unmake(nullptr), "");
  EXPECT_STREQ(maker.Make(nullptr), "");
  CConnMaker keyless("");
  EXPECT_STREQ(keyless.Make("secret"), "");  // never a plain hex dump
}

}  // namespace
