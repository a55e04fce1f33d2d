// ChunkWords against a plain word counter kept here (split byte by byte
// at the 32 delimiters, upper-case A-Z, tokens over 40 bytes skipped): a
// table of edge cases, seeded random texts, and the header and body words
// of every part of every corpus message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "chunkwords.h"
#include "corpus.h"
#include "storedform.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using WordMap = std::map<std::string, int>;

// The string holds 32 delimiters, including the single bytes 0xA3 and 0xAC. No NUL is appended, so
// NUL, "@", "#", "=", "~", "[" and "]" are word characters.
bool PlainDelimiter(unsigned char c) {
  static const std::string kDelimiters = std::string(" \t\r\n.,/<>{}\\\"'!") + '\xA3' + "$%^&*()-+?|`" + '\xAC' + "_:;";
  return kDelimiters.find(static_cast<char>(c)) != std::string::npos;
}

// A word is a run of non-delimiter bytes. a-z are upper-cased, and every other byte, non-ASCII and
// NUL included, is kept as it is. A run longer than 40 bytes is dropped whole, not cut. The final
// flush counts a word that ends the text. Example: "Hello, hElLo x" gives HELLO twice and X once.
WordMap PlainWords(std::string_view text) {
  WordMap words;
  std::string word;
  auto flush = [&] {
    if (!word.empty() && word.size() <= 40) ++words[word];
    word.clear();
  };
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (PlainDelimiter(c))
      flush();
    else
      word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : ch;
  }
  flush();
  return words;
}

// Empty when the table agrees with the reference, else what differs first.
std::string Difference(const ChunkWords& words, const WordMap& plain) {
  // Checks in turn each reference count, then the number of distinct words (which catches words
  // the table has and the reference lacks), then the total of all counts, then the sorted list.
  size_t total = 0;
  for (const auto& [word, count] : plain) {
    total += static_cast<size_t>(count);
    if (words.Count(word) != count)
      return "count of \"" + word + "\": " + std::to_string(words.Count(word)) + " against " + std::to_string(count);
  }
  if (words.size() != plain.size())
    return "distinct words: " + std::to_string(words.size()) + " against " + std::to_string(plain.size());
  if (words.total() != total) return "total: " + std::to_string(words.total()) + " against " + std::to_string(total);
  const auto& sorted = words.Sorted();
  size_t i = 0;
  // With the sizes equal, matching the map's keys position by position shows that Sorted() lists
  // exactly those words, in the order std::map keeps them.
  for (const auto& entry : plain) {
    if (i >= sorted.size() || sorted[i] != entry.first) return "sorted list differs at " + std::to_string(i);
    ++i;
  }
  return {};
}

// The whole text goes to one AddText call.
std::string CountedDifference(std::string_view text) {
  ChunkWords words;
  words.AddText(text);
  return Difference(words, PlainWords(text));
}

// Builds a string from byte values, so NUL and any other byte can sit inside a case text.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

}  // namespace

TEST(ChunkWords, EdgeCasesMatchThePlainCounter) {
  // Words of 40 and 41 bytes sit on either side of the length limit.
  const std::string w40(40, 'q');
  const std::string w41(41, 'q');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only delimiters", " \t\r\n.,/<>{}\\\"'!$%^&*()-+?|`_:;"},
      {"one word", "hello"},
      {"mixed case", "Hello HELLO hello hElLo"},
      {"delimiters between", "a.b,c/d<e>f{g}h\\i\"j'k!l$m%n^o&p*q(r)s-t+u?v|w`x_y:z;"},
      {"word characters", "a@b #c =d ~e [f] 0123 x9"},
      {"non-ASCII", "caf\xc3\xa9 \xe9t\xe9 \xff\xfe \x80"},
      {"0xA3 and 0xAC split", "pound\xa3sign not\xacsign"},
      {"NUL inside words", Bytes({'a', 0, 'b', ' ', 0, ' ', 'c', 0})},
      {"40 bytes", w40},
      {"41 bytes", w41},
      {"40 and 41 bytes among words", "x " + w40 + " y " + w41 + " z"},
      {"very long token", std::string(100000, 'z') + " short"},
      {"CR LF lines", "Line one\r\nline TWO\r\n\r\nthree"},
      {"lower case beyond z", "{|}~ `abc` @xyz["},
  };
  for (const Case& c : cases) EXPECT_EQ(CountedDifference(c.text), "") << c.what;

  // Every byte value between word characters.
  for (int b = 0; b < 256; ++b) {
    // A delimiter in the middle gives the words AB and CD. Any other byte joins them into one
    // five-byte word.
    std::string text = "ab" + Bytes({b}) + "cd";
    EXPECT_EQ(CountedDifference(text), "") << "byte " << b;
  }
  // Words of each length up to 41 at each offset across two 64-byte
  // blocks, ending the text or followed by a delimiter.
  for (size_t length = 1; length <= 41; ++length) {
    for (size_t offset = 0; offset < 140; ++offset) {
      std::string word;
      // Cycling through "aZ9#\xe9q" mixes lower case, upper case, a digit, a word symbol and a
      // non-ASCII byte in each word.
      for (size_t i = 0; i < length; ++i) word += static_cast<char>("aZ9#\xe9q"[i % 6]);
      // The prefix is spaces, or "-" when offset is a multiple of 3; both are delimiters. Offsets
      // up to 139 move the word across the 64-byte block edges at 64 and 128.
      std::string text = std::string(offset, offset % 3 ? ' ' : '-') + word;
      EXPECT_EQ(CountedDifference(text), "") << length << " at " << offset;
      // The same text is checked ending at the word and ending in a delimiter, so both ways of
      // closing a word are covered.
      EXPECT_EQ(CountedDifference(text + "."), "") << length << " at " << offset << ", then a delimiter";
    }
  }
}

TEST(ChunkWords, LookupIsExactAndTextsAccumulate) {
  ChunkWords words;
  // Two AddText calls on one table: "Free", "FREE" and " free" add up to three.
  words.AddText("Free money, FREE offer");
  words.AddText(" free");
  EXPECT_EQ(words.Count("FREE"), 3);
  EXPECT_EQ(words.Count("free"), 0);  // recorded words are upper case
  EXPECT_EQ(words.Count("MONEY"), 1);
  EXPECT_EQ(words.Count(""), 0);
  // A 41-byte word is never counted, even when looked up directly.
  EXPECT_EQ(words.Count(std::string(41, 'Q')), 0);
  // Five words in all: FREE three times, MONEY and OFFER.
  EXPECT_EQ(words.total(), 5u);
  EXPECT_EQ(Difference(words, PlainWords("Free money, FREE offer free")), "");
  ChunkWords none;
  EXPECT_EQ(none.Count("FREE"), 0);
  EXPECT_TRUE(none.Sorted().empty());
}

TEST(ChunkWords, ManyDistinctWordsGrowTheTable) {
  std::string text;
  // i * 7919 gives 50000 different numbers, so 50000 distinct words, separated alternately by ","
  // and " ". The largest product, 395942081, fits in an int.
  for (int i = 0; i < 50000; ++i) text += "w" + std::to_string(i * 7919) + (i % 2 ? " " : ",");
  text += text.substr(0, text.size() / 3);  // repeats
  EXPECT_EQ(CountedDifference(text), "");
}

TEST(ChunkWords, RandomTextsMatchThePlainCounter) {
  // The fixed seed makes a failing round repeat with the same text.
  std::mt19937 rng(20261215);
  const std::string alphabet = std::string("aAbBzZ09#=@ .,-_:\r\n\t") + '\xA3' + '\xAC' + '\xe9' + '\0';
  for (int round = 0; round < 3000; ++round) {
    size_t length = rng() % 400;
    // Few letters give long words, many give repeats.
    size_t letters = 2 + rng() % (alphabet.size() - 2);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      // About one byte in 50 is any of the 256 values, reaching delimiters and bytes outside the
      // alphabet.
      if (rng() % 50 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += alphabet[rng() % letters];
      }
    }
    // ASSERT ends the test at the first failing round, reporting its number.
    ASSERT_EQ(CountedDifference(text), "") << "round " << round;
  }
}

// The header and body words of every part of the corpus messages (every
// CorpusStride()-th), in their stored form.
TEST(ChunkWords, CorpusPartsMatchThePlainCounter) {
  const std::string corpus = hmtest::CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  const std::vector<std::string> files = hmtest::CorpusFiles();
  ASSERT_GE(files.size(), 6000u);
  const size_t stride = hmtest::CorpusStride();
  size_t parts = 0;
  int failures = 0;
  // Samples every stride-th file and stops once ten parts have failed.
  for (size_t i = 0; i < files.size() && failures < 10; i += stride) {
    std::string text = tw::ToStoredForm(hmtest::ReadFile(files[i]));
    // fmemopen reads text in place. text lives until the stream is closed at the end of the
    // iteration.
    FILE* f = fmemopen(text.data(), text.size(), "rb");
    ASSERT_NE(f, nullptr);
    ChunkList list;
    list.push_back(std::make_unique<Chunk>(0));
    list[0]->Parse(true, f, list);
    for (size_t p = 0; p < list.size(); ++p) {
      Chunk& c = *list[p];
      c.CountHeaderWords(f);
      c.CountBodyWords(f);
      ++parts;
      // Header words are compared with the words of the header text. Body words are compared with
      // those of the decoded body, or with no words when there is no decoded body.
      std::string header = Difference(c.HeaderWords(), PlainWords(c.HeaderText()));
      const std::string* body = c.DecodedBody();
      std::string bodyDiff = Difference(c.BodyWords(), body ? PlainWords(*body) : WordMap());
      if (!header.empty() || !bodyDiff.empty()) {
        ++failures;
        ADD_FAILURE() << files[i] << " part " << p + 1 << ": header " << header << "; body " << bodyDiff;
      }
    }
    std::fclose(f);
  }
  EXPECT_EQ(failures, 0);
  // parts must exceed files.size() / stride, so the check cannot pass on a sample that produced no
  // parts.
  EXPECT_GT(parts, files.size() / stride);
}

// A table that would outgrow its bound is given up whole; a table of
// chosen words counts those words as the full table does, and nothing else.
TEST(ChunkWords, BoundAndChosenWords) {
  std::mt19937 rng(5);
  // 200000 random six-letter words, a newline after every seventh, and "Offer FREE money " 200
  // times (each i divisible by 1000) make a text of about 1.4 MB with many distinct words.
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    for (int k = 0; k < 6; ++k) text += static_cast<char>('a' + rng() % 26);
    text += i % 7 ? ' ' : '\n';
    if (i % 1000 == 0) text += "Offer FREE money ";
  }
  ChunkWords full;
  // Without a bound, AddText keeps every word and reports success.
  ASSERT_TRUE(full.AddText(text));
  ChunkWords bounded;
  // With a 1 MiB bound the table would outgrow it. AddText returns false and keeps nothing, so
  // even FREE counts 0, and the table's memory stays within the bound.
  EXPECT_FALSE(bounded.AddText(text, 1 << 20));
  EXPECT_TRUE(bounded.empty());
  EXPECT_EQ(bounded.Count("FREE"), 0);
  EXPECT_LE(bounded.MemoryBytes(), size_t{1} << 20);
  ChunkWords fits;
  // A short text stays under the same bound and is counted in full.
  EXPECT_TRUE(fits.AddText("Free money, FREE offer", 1 << 20));
  EXPECT_EQ(fits.Count("FREE"), 2);

  ChunkWords chosen;
  // The choice includes words the full table can never hold (lower case, empty, 41 bytes), so
  // their chosen counts must be 0, as the full table's are.
  const std::vector<std::string> choice = {"FREE", "MONEY", "ABSENT", "free", "", std::string(41, 'Q')};
  // A word from the middle of the full sorted list, so at least one chosen word surely occurs in
  // the text.
  const std::string someWord(full.Sorted()[full.Sorted().size() / 2]);
  for (const std::string& word : choice) chosen.Choose(word);
  chosen.Choose(someWord);
  ASSERT_TRUE(chosen.AddText(text));
  for (const std::string& word : choice) EXPECT_EQ(chosen.Count(word), full.Count(word)) << word;
  EXPECT_EQ(chosen.Count(someWord), full.Count(someWord));
  EXPECT_EQ(chosen.Count("OFFER"), 0);  // not chosen
  // Only the chosen words found are among the distinct words, in order.
  std::vector<std::string_view> expected = {"FREE", "MONEY", someWord};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(chosen.Sorted(), expected);
  EXPECT_EQ(chosen.size(), 3u);
  // total counts only the occurrences of the chosen words.
  EXPECT_EQ(chosen.total(), static_cast<size_t>(full.Count("FREE") + full.Count("MONEY") + full.Count(someWord)));
  ChunkWords nothingChosen;
  // Choosing only the empty word makes a table that counts nothing, yet AddText still succeeds.
  nothingChosen.Choose("");
  EXPECT_TRUE(nothingChosen.AddText(text));
  EXPECT_TRUE(nothingChosen.empty());
}

// A body with more distinct words than the part may keep answers every
// word question as the full table does.
TEST(ChunkWords, PartBeyondTheTableBoundAnswersAlike) {
  std::mt19937 rng(9);
  // 100000 random seven-letter upper-case words, with "casino lottery" added 20 times (i = 0,
  // 5000, ..., 95000), give enough distinct words to pass the 256 kB table bound set below.
  std::string body;
  for (int i = 0; i < 100000; ++i) {
    for (int k = 0; k < 7; ++k) body += static_cast<char>('A' + rng() % 26);
    body += ' ';
    if (i % 5000 == 0) body += "casino lottery\r\n";
  }
  const std::string message = "Content-Type: text/plain\r\n\r\n" + body + "\r\n.\r\n";
  ChunkLimits small;
  small.maxWordTableBytes = 256 * 1024;
  Chunk bounded(0, std::make_shared<ChunkLimits>(small));
  Chunk whole(0);
  ChunkSource source{std::string_view(message)};
  // The bounded part still answers a count after its table was given up, and the answer equals the
  // whole part's. The lower-case "casino" is counted as CASINO.
  EXPECT_EQ(bounded.BodyWordCount(source, "CASINO"), whole.BodyWordCount(source, "CASINO"));
  EXPECT_EQ(bounded.BodyWordCount(source, "CASINO"), 20);
  // Only the bounded part reports too many words, and its body table is left empty.
  EXPECT_TRUE(bounded.BodyWordsTooMany());
  EXPECT_FALSE(whole.BodyWordsTooMany());
  EXPECT_TRUE(bounded.BodyWords().empty());
  const std::set<std::string> list = {"CASINO", "LOTTERY", "POKER", "lottery"};
  ChunkWords scratchBounded, scratchWhole;
  // For the bounded part, BodyWordsAmong fills the scratch table with the listed words. The whole
  // part hands back its own body table, as the address check shows.
  const ChunkWords& a = bounded.BodyWordsAmong(source, list, scratchBounded);
  const ChunkWords& b = whole.BodyWordsAmong(source, list, scratchWhole);
  EXPECT_EQ(&b, &whole.BodyWords());
  for (const std::string& word : list) EXPECT_EQ(a.Count(word), b.Count(word)) << word;
  std::vector<std::string> foundA, foundB;
  // Only listed words are compared, in sorted order, since the whole table also holds every other
  // word.
  for (std::string_view w : a.Sorted())
    if (list.count(std::string(w))) foundA.emplace_back(w);
  for (std::string_view w : b.Sorted())
    if (list.count(std::string(w))) foundB.emplace_back(w);
  EXPECT_EQ(foundA, foundB);
  // Released, the body is read and counted again alike.
  bounded.ReleaseBody();
  EXPECT_FALSE(bounded.BodyWordsTooMany());
  EXPECT_EQ(bounded.BodyWordCount(source, "LOTTERY"), 20);
}
