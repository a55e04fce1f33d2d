// The hive file text: encoding, wrapping, reading and writing, byte for
// byte against tests/fixtures/hive_golden.dat.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "eventlog.h"
#include "hive.h"
#include "hivetext.h"
#include "testsupport.h"

namespace ht = tw::hivetext;

namespace {

// Encode fills an out-parameter; this wrapper returns the result, so each table row can be checked
// in one expression.
std::string Encoded(const std::string& text) {
  std::string out;
  ht::Encode(text.c_str(), out);
  return out;
}

// Keeps the golden file from its first CRLF on and puts seq in front, so only the sequence number
// differs. For example, "42" gives "42\r\n" followed by the golden entries unchanged.
std::string GoldenWithSequence(const char* seq) {
  std::string golden = hmtest::ReadFile(hmtest::FixturePath("hive_golden.dat"));
  return seq + golden.substr(golden.find("\r\n"));
}

}  // namespace

// Each row is checked both ways: the text must encode to the quoted form, and that form must
// decode back to the text. By these rows, '%', '"', CR, tab, DEL, bytes below space and a byte
// such as 0xe9 become '%' plus two lowercase hex digits. '~' and backslash pass through unchanged,
// and the empty string encodes as just two quotes.
TEST(HiveText, EncodeTable) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"50% \"off\"\r\xe9", "\"50%25 %22off%22%0d%e9\""},
      {"tab\there", "\"tab%09here\""},
      {"~\x7f\x1f", "\"~%7f%1f\""},
      {"c:\\sweep", "\"c:\\sweep\""},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the encoded form, so the failing row can be found.
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Encoded(c.text), c.encoded);
    std::string back;
    ASSERT_TRUE(ht::Decode(c.encoded.c_str(), back));
    EXPECT_EQ(back, c.text);
  }
}

TEST(HiveText, DecodeEdges) {
  // The output starts as "junk" to prove that Decode clears it even when it returns false.
  std::string out = "junk";
  EXPECT_FALSE(ht::Decode("no quote at all", out));
  EXPECT_EQ(out, "");
  // Without a closing quote, the text runs to the end of the input. Text before the first quote
  // and after the closing quote is dropped.
  EXPECT_TRUE(ht::Decode("\"open to the end", out));
  EXPECT_EQ(out, "open to the end");
  EXPECT_TRUE(ht::Decode("before \"in\" after", out));
  EXPECT_EQ(out, "in");
  EXPECT_TRUE(ht::Decode("\"100%\"", out));  // no hex digits: kept as it is
  EXPECT_EQ(out, "100%");
  // Hex digits are accepted in either case: %4A and %4a give the same byte.
  EXPECT_TRUE(ht::Decode("\"%4A%4a\"", out));
  EXPECT_EQ(out, "JJ");
}

TEST(HiveText, DecodeList) {
  std::vector<std::string> items;
  // Items are quoted, comma-separated and wrapped in braces, and each is decoded with its escapes.
  // An empty item stays as an empty string.
  ht::DecodeList("{\"a\",\"b%22c\",\"\"}", items);
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b\"c", ""}));
  // The vector still held three items; "{}" leaves it empty, so DecodeList replaces the contents
  // rather than appending.
  ht::DecodeList("{}", items);
  EXPECT_TRUE(items.empty());
}

// A break is CRLF plus a '+' continuation marker after every 80 characters, and exactly 80
// characters stay on one line. For example, 170 characters split as 80, 80 and 10, which gives two
// breaks.
TEST(HiveText, WrapAt80) {
  std::string out;
  ht::Wrap(std::string(80, 'a').c_str(), out);
  EXPECT_EQ(out, std::string(80, 'a'));
  ht::Wrap((std::string(80, 'a') + "b").c_str(), out);
  EXPECT_EQ(out, std::string(80, 'a') + "\r\n+b");
  ht::Wrap(std::string(170, 'c').c_str(), out);
  EXPECT_EQ(out, std::string(80, 'c') + "\r\n+" + std::string(80, 'c') + "\r\n+" +
                     std::string(10, 'c'));
}

// Values are kept raw as written in the file, quotes included for strings, so text values still
// need Decode. Names come back decoded, which is how the name holding '%' and '"' is looked up.
TEST(HiveText, ParseGolden) {
  uint32_t seq = 0;
  ht::Entries e;
  ASSERT_EQ(ht::Parse(hmtest::ReadFile(hmtest::FixturePath("hive_golden.dat")), seq, e),
            ht::ParseResult::Ok);
  EXPECT_EQ(seq, 41u);
  EXPECT_EQ(e.size(), 10u);
  EXPECT_EQ(e["/"], "");
  EXPECT_EQ(e["/NAME WITH % AND \""], "");
  EXPECT_EQ(e["/MAXSPAMSIZE"], "100");
  // With its quotes this value is 81 characters, one past the wrap width. It reads back whole only
  // if Parse joins the continuation line.
  EXPECT_EQ(e["/LONG"], "\"" + std::string(79, 'L') + "\"");
  std::string text;
  ASSERT_TRUE(ht::Decode(e["/WRAPPED"].c_str(), text));
  // The opening quote and 78 x's put the escape's '%' at character 80, so the wrap falls inside
  // the escape. The byte decodes only because Parse joins the lines before Decode sees them.
  EXPECT_EQ(text, std::string(78, 'x') + "\xe9" + std::string(100, 'y'));
  ASSERT_TRUE(ht::Decode(e["/TEXT"].c_str(), text));
  EXPECT_EQ(text, "50% \"off\"\r\xe9");
}

TEST(HiveText, FormatGivesGoldenBytes) {
  uint32_t seq = 0;
  ht::Entries e;
  std::string golden = hmtest::ReadFile(hmtest::FixturePath("hive_golden.dat"));
  ht::Parse(golden, seq, e);
  // Parsing and then formatting reproduces the fixture exactly, so Format's spacing, quoting, line
  // ends and wrapping all match the file.
  EXPECT_EQ(ht::Format(seq, e), golden);
}

TEST(HiveText, ReaderTakesBareLineFeeds) {
  std::string golden = hmtest::ReadFile(hmtest::FixturePath("hive_golden.dat"));
  std::string lf;
  // Drops every CR to make an LF-only copy; both copies must give the same sequence number and
  // entries.
  for (char c : golden)
    if (c != '\r') lf += c;
  uint32_t s1 = 0, s2 = 0;
  ht::Entries crlf, bare;
  ht::Parse(golden, s1, crlf);
  ht::Parse(lf, s2, bare);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(crlf, bare);
}

// By these rows, names are upper-cased, so "/a" duplicates "/A" and the first one is kept. A name
// without a closing quote, or an "=" with nothing after it, drops that line, while a name with no
// "=" gets an empty value. '+' lines append to the previous value, and a file with no "~" end line
// keeps its entries. A missing number, or digits running into other bytes, makes the file corrupt
// with no entries.
TEST(HiveText, ParseOddFiles) {
  struct Case {
    const char* name;
    std::string text;
    ht::ParseResult result;
    ht::Entries entries;
  } cases[] = {
      {"empty file", "", ht::ParseResult::Empty, {}},
      {"no sequence number", "\"/A\" = 1\r\n~\r\n", ht::ParseResult::Corrupt, {}},
      {"blank lines after the number", "3\r\n\r\n\r\n\"/A\" = 1\r\n~\r\n", ht::ParseResult::Ok,
       {{"/A", "1"}}},
      {"first duplicate wins", "3\r\n\"/A\" = 1\r\n\"/a\" = 2\r\n~\r\n", ht::ParseResult::Ok,
       {{"/A", "1"}}},
      {"no closing quote dropped", "3\r\n\"/A = 1\r\n\"/B\" = 2\r\n~\r\n", ht::ParseResult::Ok,
       {{"/B", "2"}}},
      {"equals without value dropped", "3\r\n\"/A\" =   \r\n\"/B\"\r\n~\r\n",
       ht::ParseResult::Ok, {{"/B", ""}}},
      {"other lines ignored", "3\r\nrubbish\r\n\"/B\" = 2\r\n# more\r\n~\r\n",
       ht::ParseResult::Ok, {{"/B", "2"}}},
      {"continuations joined", "3\r\n\"/A\" = ab\r\n+cd\r\n+ef\r\n~\r\n", ht::ParseResult::Ok,
       {{"/A", "abcdef"}}},
      {"no end line", "3\r\n\"/A\" = 1\r\n\"/B\" = 2", ht::ParseResult::Ok,
       {{"/A", "1"}, {"/B", "2"}}},
      {"names upper-cased", "3\r\n\"/key/Value\" = 1\r\n~\r\n", ht::ParseResult::Ok,
       {{"/KEY/VALUE", "1"}}},
      {"digits run into other bytes", "7\x93\x01garbage\r\n\"/A\" = 1\r\n~\r\n",
       ht::ParseResult::Corrupt, {}},
      {"number alone without a line end", "12", ht::ParseResult::Ok, {}},
      {"binary garbage", std::string("\x00\xff\x13\x10", 4) + "\"/A\" = 1\r\n~\r\n",
       ht::ParseResult::Corrupt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // It is preset to 99 so the check below proves that Parse resets it to 0 whenever the result
    // is not Ok.
    uint32_t seq = 99;
    ht::Entries e;
    EXPECT_EQ(ht::Parse(c.text, seq, e), c.result);
    EXPECT_EQ(e, c.entries);
    if (c.result != ht::ParseResult::Ok) {
      EXPECT_EQ(seq, 0u);
    }
  }
}

TEST(HiveText, LongLinesReadWhole) {
  // Lines far beyond 1022 characters (names of thousands) read back intact.
  ht::Entries e{{"/" + std::string(3000, 'N'), "\"" + std::string(2500, 'v') + "\""}};
  // This is a round trip only: whatever Format does with such lengths, Parse must return the same
  // single entry.
  std::string text = ht::Format(5, e);
  uint32_t seq = 0;
  ht::Entries back;
  ht::Parse(text, seq, back);
  EXPECT_EQ(back, e);
}

TEST(HiveText, AnyByteSurvivesAWrite) {
  // The explicit lengths 5 and 18 keep the embedded NUL bytes inside the strings; built from the
  // literal alone, each string would stop at its first NUL.
  ht::Entries e{{std::string("/N\xe9\0X", 5), std::string("raw\0with\rodd bytes", 18)},
                {"/K", ""}};
  uint32_t seq = 0;
  ht::Entries back;
  ASSERT_EQ(ht::Parse(ht::Format(9, e), seq, back), ht::ParseResult::Ok);
  EXPECT_EQ(back, e);
}

// Each test gets a fresh temporary directory, and path names a hive file that is absent until a
// test writes it.
class HiveFile : public ::testing::Test {
 protected:
  hmtest::TempDir dir;
  // dir is declared before path, so it is constructed first and path can be built from it.
  std::string path = dir / "golden_usr.dat";
};

// The lookup in mixed case finds the upper-cased name. Writing back the same raw value still
// starts an update, and the only byte the save changes is the sequence number, 41 becoming 42.
TEST_F(HiveFile, SaveRoundTripsGoldenFile) {
  hmtest::WriteFile(path, hmtest::ReadFile(hmtest::FixturePath("hive_golden.dat")));
  Hive hive(path, "golden");
  ASSERT_TRUE(hive.load());
  std::string raw;
  ASSERT_TRUE(hive.getValue("/maxSpamSize", raw));
  EXPECT_TRUE(hive.setValue("/MAXSPAMSIZE", raw));  // begins the update
  EXPECT_TRUE(hive.updating());
  ASSERT_TRUE(hive.save());
  EXPECT_FALSE(hive.updating());
  EXPECT_EQ(hmtest::ReadFile(path), GoldenWithSequence("42"));
}

TEST_F(HiveFile, TextAfterEndLineIsIgnoredAndCutOff) {
  hmtest::WriteFile(path, hmtest::ReadFile(hmtest::FixturePath("hive_tail_after_end.dat")));
  Hive hive(path, "golden");
  // load() is never called here, yet getValue still sees the file's entries.
  std::string raw;
  EXPECT_FALSE(hive.getValue("/OLD", raw));
  ASSERT_TRUE(hive.getValue("/TEXT", raw));
  hive.setValue("/TEXT", raw);
  ASSERT_TRUE(hive.save());
  // The save writes exactly the entries: the longer old tail is gone.
  EXPECT_EQ(hmtest::ReadFile(path), GoldenWithSequence("42"));
}

// A new hive has no file and starts at sequence 0, so its first save writes 1. The 81-character
// value breaks after 80 characters; the name part before it does not count toward the width.
TEST_F(HiveFile, ValueOf81CharactersWrapsOnce) {
  Hive hive(path, "golden");
  hive.setValue("/V", std::string(80, 'a') + "z");
  ASSERT_TRUE(hive.save());
  EXPECT_EQ(hmtest::ReadFile(path),
            "1\r\n\"/V\" = " + std::string(80, 'a') + "\r\n+z\r\n~\r\n");
}

TEST_F(HiveFile, SaveWithoutChangesWritesNothing) {
  hmtest::WriteFile(path, "7\r\n\"/A\" = 1\r\n~\r\n");
  Hive hive(path, "golden");
  hive.load();
  // With nothing pending, save succeeds without touching the file, and the sequence number stays
  // 7.
  EXPECT_TRUE(hive.save());
  EXPECT_EQ(hmtest::ReadFile(path), "7\r\n\"/A\" = 1\r\n~\r\n");
  EXPECT_EQ(hive.sequenceNumber(), 7u);
}

// Reading makes no file: a first start must still find none and copy the
// shipped settings. The first change saved creates it.
TEST_F(HiveFile, MissingFileIsReadEmptyAndCreatedOnlyBySaving) {
  Hive hive(path, "golden");
  EXPECT_TRUE(hive.load());
  std::string raw;
  EXPECT_FALSE(hive.getValue("/A", raw));
  EXPECT_FALSE(hive.keyExists("/ANTIVIRUS"));
  EXPECT_TRUE(hive.save());
  EXPECT_EQ(hive.sequenceNumber(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The first change makes the next save create the file, at sequence 1.
  hive.setValue("/A", "1");
  ASSERT_TRUE(hive.save());
  EXPECT_EQ(hmtest::ReadFile(path), "1\r\n\"/A\" = 1\r\n~\r\n");
}

TEST_F(HiveFile, CorruptFileIsLoggedAndReadEmpty) {
  // The event log goes into the temp directory so the corrupt-file message can be read back from
  // the file that FileNameFor names for the current time.
  CEventLog::Initialize((dir / "log").c_str(), "hivetest", "ht");
  hmtest::WriteFile(path, "\"/A\" = 1\r\n~\r\n");
  Hive hive(path, "golden");
  std::string raw;
  EXPECT_FALSE(hive.getValue("/A", raw));
  std::string log = hmtest::ReadFile(CEventLog::FileNameFor(time(nullptr)));
  EXPECT_NE(log.find("Corrupt settings file " + path + ", no sequence number"), std::string::npos)
      << log;
  CEventLog::Uninitialize();
}

namespace {

// 64 KB of bytes that are no hive text (the same bytes every run).
std::string Garbage(char first) {
  std::string g(64 * 1024, '\0');
  // A xorshift step with shifts 13, 17 and 5 starts from this fixed seed, and each byte takes the
  // low eight bits of the state, so the 64 KB are the same on every run.
  uint32_t x = 2463534242u;
  for (char& c : g) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  // The caller picks the first byte; a digit makes the file begin like a sequence number and then
  // run into other bytes.
  g[0] = first;
  return g;
}

}  // namespace

TEST_F(HiveFile, DamagedFileIsSetAsideAndNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"64 KB of garbage", Garbage('\x93')},
      {"64 KB of garbage after a digit", Garbage('7')},
      {"entries without a sequence number", "\"/A\" = 1\r\n~\r\n"},
  };
  CEventLog::Initialize((dir / "log").c_str(), "hivetest", "ht");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any file or .bad copy from the previous case is removed, so each case starts alone.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".bad");
    hmtest::WriteFile(path, c.text);
    {
      // The hive lives in its own scope, so it is destroyed before the file checks below.
      Hive hive(path, "golden");
      std::string raw;
      EXPECT_FALSE(hive.getValue("/A", raw));
      // The damaged bytes are kept aside, whole; the path is free.
      EXPECT_EQ(hmtest::ReadFile(path + ".bad"), c.text);
      EXPECT_FALSE(std::filesystem::exists(path));
      hive.setValue("/B", "2");
      ASSERT_TRUE(hive.save());
    }
    // The new file holds only the new entry, at sequence 1, because the damaged file's entries
    // were never read.
    EXPECT_EQ(hmtest::ReadFile(path), "1\r\n\"/B\" = 2\r\n~\r\n");
    EXPECT_EQ(hmtest::ReadFile(path + ".bad"), c.text);
    std::string log = hmtest::ReadFile(CEventLog::FileNameFor(time(nullptr)));
    EXPECT_NE(log.find("Corrupt settings file " + path + ", no sequence number, set aside as " +
                       path + ".bad"),
              std::string::npos)
        << log;
  }
  CEventLog::Uninitialize();
}

TEST_F(HiveFile, ASecondDamagedFileTakesTheNextFreeName) {
  CEventLog::Initialize((dir / "log").c_str(), "hivetest", "ht");
  // ".bad" is already taken by older bytes, so the set-aside must use ".bad.2" and leave the older
  // copy untouched.
  hmtest::WriteFile(path + ".bad", "older");
  hmtest::WriteFile(path, Garbage('x'));
  EXPECT_EQ(Hive::SetAsideIfDamaged(path), Hive::Damage::SetAside);
  EXPECT_EQ(hmtest::ReadFile(path + ".bad"), "older");
  EXPECT_EQ(hmtest::ReadFile(path + ".bad.2"), Garbage('x'));
  // A sound, empty or missing file stays where it is.
  hmtest::WriteFile(path, "3\r\n~\r\n");
  EXPECT_EQ(Hive::SetAsideIfDamaged(path), Hive::Damage::None);
  hmtest::WriteFile(path, "");
  EXPECT_EQ(Hive::SetAsideIfDamaged(path), Hive::Damage::None);
  std::filesystem::remove(path);
  EXPECT_EQ(Hive::SetAsideIfDamaged(path), Hive::Damage::None);
  EXPECT_FALSE(std::filesystem::exists(path));
  CEventLog::Uninitialize();
}

TEST_F(HiveFile, ADamagedFileThatCannotBeMovedIsNeverSaved) {
  CEventLog::Initialize((dir / "log").c_str(), "hivetest", "ht");
  // Every name it could be moved to is taken.
  hmtest::WriteFile(path + ".bad", "");
  // The loop starts at 2 because the first name, ".bad", has no number.
  for (int n = 2; n <= Hive::kBadNames; ++n) hmtest::WriteFile(path + ".bad." + std::to_string(n), "");
  hmtest::WriteFile(path, Garbage('\x93'));
  {
    Hive hive(path, "golden");
    std::string raw;
    EXPECT_FALSE(hive.getValue("/A", raw));
    hive.setValue("/B", "2");
    // On a file that cannot be set aside, setValue does not begin an update and save fails. The
    // change stays pending in memory, and the garbage file is left exactly as it was.
    EXPECT_FALSE(hive.updating());
    EXPECT_FALSE(hive.save());
    EXPECT_EQ(hive.pendingChanges(), 1u);  // kept in memory
  }
  EXPECT_EQ(hmtest::ReadFile(path), Garbage('\x93'));
  std::string log = hmtest::ReadFile(CEventLog::FileNameFor(time(nullptr)));
  EXPECT_NE(log.find("Corrupt settings file " + path +
                     ", no sequence number, unable to set it aside (File exists): it stays as it "
                     "is and no setting is saved to it"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Unable to save settings file " + path + ", it is damaged and stays as it is"),
            std::string::npos)
      << log;
  CEventLog::Uninitialize();
}

TEST_F(HiveFile, AFileDamagedWhileInUseIsSetAsideAndTheHiveSavedAnew) {
  CEventLog::Initialize((dir / "log").c_str(), "hivetest", "ht");
  hmtest::WriteFile(path, "4\r\n\"/A\" = 1\r\n~\r\n");
  Hive hive(path, "golden");
  ASSERT_TRUE(hive.load());
  // The hive holds sequence 4 from its load. At save time it finds the damaged file, sets it aside
  // and writes what it holds plus the change, at 4 + 1 = 5.
  hmtest::WriteFile(path, Garbage('\x93'));  // another program wrote over it
  hive.setValue("/B", "2");
  ASSERT_TRUE(hive.save());
  EXPECT_EQ(hmtest::ReadFile(path + ".bad"), Garbage('\x93'));
  // What this process held is written to a new file.
  EXPECT_EQ(hmtest::ReadFile(path), "5\r\n\"/A\" = 1\r\n\"/B\" = 2\r\n~\r\n");
  CEventLog::Uninitialize();
}
