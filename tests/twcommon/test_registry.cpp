// CRegistry in one process: typed values, names, keys, enumeration,
// write-back and the installer entry.
#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>
#include <thread>

#include "hive.h"
#include "platform/paths.h"
#include "hivetext.h"
#include "registry.h"
#include "settings_roots.h"

namespace ht = tw::hivetext;

namespace {

// Parses the file's text and keeps only the entries. The number Parse writes into s and Parse's
// own result are both ignored.
ht::Entries ReadHive(const std::string& path) {
  uint32_t s = 0;
  ht::Entries e;
  ht::Parse(hmtest::ReadFile(path), s, e);
  return e;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Asks for sub-key names from index 0 upward until EnumKey returns false past the last one.
std::vector<std::string> Keys(CRegistry& key) {
  std::vector<std::string> names;
  std::string name;
  for (unsigned long i = 0; key.EnumKey(i, name); ++i) names.push_back(name);
  return names;
}

std::vector<std::string> Values(CRegistry& key) {
  std::vector<std::string> names;
  std::string name;
  // The odd starting value is checked after the loop to show that EnumValue never writes the type
  // argument.
  unsigned long type = 12345;
  for (unsigned long i = 0; key.EnumValue(i, name, type); ++i) names.push_back(name);
  EXPECT_EQ(type, 12345u);  // never written
  return names;
}

}  // namespace

class Registry : public ::testing::Test {
 protected:
  SettingsRoots roots;
  // Builds the per-user hive file name, for example hive "hmpro" gives
  // "<userConfig>/hmpro_usr.dat". The tests expect this lower-case name even when the hive was
  // opened as "HmPro".
  std::string userFile(const char* hive) { return roots.userConfig() + "/" + hive + "_usr.dat"; }
};

// Opening reads; only a key opened to be written back makes the file, at
// its close.
TEST_F(Registry, FreshInstallationOpensAndCreatesTheFileWhenWrittenBack) {
  {
    CRegistry reader;
    // Opened without write-back. A missing value makes QueryValue return false, and closing leaves
    // no file behind.
    ASSERT_TRUE(reader.OpenKey(regUser, "HmPro", "/antivirus", false));
    unsigned int engine = 7;
    EXPECT_FALSE(reader.QueryValue("VirusEngine", engine));
    EXPECT_TRUE(reader.CloseKey());
    EXPECT_FALSE(Exists(userFile("hmpro")));
  }
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "HmPro", "/antivirus", true));
  // Write-back alone does not create the file at open time; the file appears only when CloseKey
  // saves.
  EXPECT_FALSE(Exists(userFile("hmpro")));
  EXPECT_EQ(key.keyPath(), "/antivirus");
  EXPECT_TRUE(key.CloseKey());
  // A key created in memory only is written at the next save.
  EXPECT_EQ(ReadHive(userFile("hmpro")).count("/ANTIVIRUS"), 1u);
}

TEST_F(Registry, OpenRules) {
  CRegistry key;
  // A key type outside the known ones fails. Every later call on the never-opened object fails
  // too, and its sequence number stays 0.
  EXPECT_FALSE(key.OpenKey(static_cast<eRegKeyType>(4), "hmpro", "/", true));
  EXPECT_FALSE(key.CloseKey());
  EXPECT_FALSE(key.SetValue("A", 1));
  unsigned int u = 5;
  EXPECT_FALSE(key.QueryValue("A", u));
  EXPECT_EQ(key.sequenceNumber(), 0u);
  // An empty path becomes "/". A second OpenKey on an object that is already open fails, as do a
  // hive name containing ".." and a parent that was never opened.
  ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "", true));
  EXPECT_EQ(key.keyPath(), "/");
  EXPECT_FALSE(key.OpenKey(regUser, "hmpro", "/x", true));  // already open
  EXPECT_FALSE(CRegistry().OpenKey(regUser, "../evil", "/", true));
  CRegistry closed, child;
  EXPECT_FALSE(child.OpenKey(closed, "sub", true));
}

TEST_F(Registry, StoredNameIsUpperCaseAndReadInAnyCase) {
  {
    CRegistry key;
    ASSERT_TRUE(key.OpenKey(regUser, "hmpro", "/antivirus", true));
    EXPECT_TRUE(key.SetValue("MaxSpamSize", 100u));
  }  // the destructor closes and writes
  // The full path is stored upper-case. The raw text check pins the exact line form, with a quoted
  // name, " = ", the value and a CRLF ending.
  EXPECT_EQ(ReadHive(userFile("hmpro"))["/ANTIVIRUS/MAXSPAMSIZE"], "100");
  EXPECT_NE(hmtest::ReadFile(userFile("hmpro")).find("\"/ANTIVIRUS/MAXSPAMSIZE\" = 100\r\n"),
            std::string::npos);
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "HMPRO", "/AntiVirus", false));
  unsigned int v = 0;
  EXPECT_TRUE(key.QueryValue("maxspamsize", v));
  EXPECT_EQ(v, 100u);
}

TEST_F(Registry, TypedValues) {
  // Numbers are written and read in the C locale whatever the process uses.
  const char* old = setlocale(LC_NUMERIC, "de_DE.UTF-8");
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "types", "/", true));
  EXPECT_TRUE(key.SetValue("F", 0.5f));
  EXPECT_TRUE(key.SetValue("I", -42));
  EXPECT_TRUE(key.SetValue("U", 4000000000u));
  EXPECT_TRUE(key.SetValue("UL", 123ul));
  EXPECT_TRUE(key.SetValue("T", true));
  EXPECT_TRUE(key.SetValue("N", false));
  EXPECT_TRUE(key.SetValue("S", "50% \"off\""));
  // The items include an embedded comma and an empty string, to show that each item is quoted on
  // its own.
  EXPECT_TRUE(key.SetValue("L", std::vector<std::string>{"a", "b,c", ""}));
  EXPECT_TRUE(key.SetValue("E", std::vector<std::string>{}));
  EXPECT_TRUE(key.CloseKey());
  if (old) setlocale(LC_NUMERIC, "C");

  ht::Entries e = ReadHive(userFile("types"));
  EXPECT_EQ(e["/F"], "0.500000");
  EXPECT_EQ(e["/I"], "-42");
  EXPECT_EQ(e["/U"], "4000000000");
  EXPECT_EQ(e["/UL"], "123");
  EXPECT_EQ(e["/T"], "1");
  EXPECT_EQ(e["/N"], "0");
  // Both '%' and '"' are percent-encoded, as %25 and %22, and the whole text is wrapped in double
  // quotes.
  EXPECT_EQ(e["/S"], "\"50%25 %22off%22\"");
  EXPECT_EQ(e["/L"], "{\"a\",\"b,c\",\"\"}");
  EXPECT_EQ(e["/E"], "{}");

  ASSERT_TRUE(key.OpenKey(regUser, "types", "/", false));
  float f = 0;
  EXPECT_TRUE(key.QueryValue("f", f));
  EXPECT_EQ(f, 0.5f);
  unsigned int u = 9;
  // The stored "0.500000" read as unsigned gives 0.
  EXPECT_TRUE(key.QueryValue("F", u));  // the digits before the point
  EXPECT_EQ(u, 0u);
  int i = 0;
  EXPECT_TRUE(key.QueryValue("I", i));
  EXPECT_EQ(i, -42);
  i = 17;
  // A failed numeric query, whether the text is not a number or the value is missing, leaves the
  // target (17) untouched.
  EXPECT_FALSE(key.QueryValue("S", i));  // a text is not a number
  EXPECT_EQ(i, 17);
  EXPECT_FALSE(key.QueryValue("Missing", i));
  EXPECT_EQ(i, 17);
  bool b = false;
  EXPECT_TRUE(key.QueryValue("T", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(key.QueryValue("N", b));
  EXPECT_FALSE(b);
  // A bool query gives true for any stored text other than "0".
  EXPECT_TRUE(key.QueryValue("I", b));  // "-42": not "0", so true
  EXPECT_TRUE(b);
  std::string s = "old";
  EXPECT_TRUE(key.QueryValue("S", s));
  EXPECT_EQ(s, "50% \"off\"");
  // An embedded NUL survives the round trip, so encoding works over the whole std::string and not
  // up to the first NUL.
  EXPECT_TRUE(key.SetValue("Z", std::string("a\0b", 3)));
  EXPECT_TRUE(key.QueryValue("Z", s));
  EXPECT_EQ(s, std::string("a\0b", 3));
  // Unlike the number and list queries, a failed string query empties the target, both for
  // unquoted text and for a missing value.
  EXPECT_FALSE(key.QueryValue("I", s));  // no double quote: emptied
  EXPECT_EQ(s, "");
  s = "old";
  EXPECT_FALSE(key.QueryValue("Missing", s));
  EXPECT_EQ(s, "");
  std::vector<std::string> list{"keep"};
  EXPECT_TRUE(key.QueryValue("L", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b,c", ""}));
  EXPECT_TRUE(key.QueryValue("E", list));
  EXPECT_TRUE(list.empty());
  list = {"keep"};
  EXPECT_FALSE(key.QueryValue("Missing", list));
  // A failed list query leaves the list as it was.
  EXPECT_EQ(list, std::vector<std::string>{"keep"});
}

// These cases fix the line rules. A lone "\n" also ends a line. A trailing break adds no item. An
// empty line in the middle is dropped, yet a leading one is kept as "". QueryTextList joins the
// items with "\r\n".
TEST_F(Registry, TextLists) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    const char* back;
  } cases[] = {
      {"a\r\n\r\nb", {"a", "b"}, "a\r\nb"},
      {"\r\nx", {"", "x"}, "\r\nx"},
      {"one\ntwo\r\n", {"one", "two"}, "one\r\ntwo"},
      {"", {}, ""},
  };
  CRegistry key;
  // Opened without write-back, so these list round trips never reach the disk.
  ASSERT_TRUE(key.OpenKey(regUser, "lists", "/", false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(key.SetTextList("T", c.text));
    std::vector<std::string> items;
    EXPECT_TRUE(key.QueryValue("T", items));
    EXPECT_EQ(items, c.items);
    std::string back = "junk";
    EXPECT_TRUE(key.QueryTextList("T", back));
    EXPECT_EQ(back, c.back);
  }
  std::string none = "kept";
  EXPECT_FALSE(key.QueryTextList("Missing", none));
}

// The name matches in any case. Text that is not numeric counts as 0, so 0 + 2 gives 2. 2147483647
// + 1 wraps to -2147483648. 4294967295 read as int gives -1, so adding 1 gives 0.
TEST_F(Registry, IncValue) {
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "count", "/", true));
  int v = 0;
  EXPECT_TRUE(key.IncValue("N", 1, v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(key.IncValue("n", 5, v));
  EXPECT_EQ(v, 6);
  key.SetValue("Text", "abc");
  EXPECT_TRUE(key.IncValue("Text", 2, v));  // not numeric: counts as 0
  EXPECT_EQ(v, 2);
  key.SetValue("Big", 2147483647);
  EXPECT_TRUE(key.IncValue("Big", 1, v));  // wraps, no overflow
  EXPECT_EQ(v, -2147483647 - 1);
  key.SetValue("Wide", 4294967295u);  // "%u" text read as "%d" would: -1
  EXPECT_TRUE(key.IncValue("Wide", 1, v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(key.CloseKey());
  ht::Entries e = ReadHive(userFile("count"));
  EXPECT_EQ(e["/N"], "6");
  EXPECT_EQ(e["/BIG"], "-2147483648");
}

TEST_F(Registry, RelativeKeys) {
  CRegistry root, sub, deep;
  ASSERT_TRUE(root.OpenKey(regUser, "rel", "/", true));
  // A key opened relative to another shares the same regKey object, and its path is the parent's
  // path plus "/sub".
  ASSERT_TRUE(sub.OpenKey(root, "sub", true));
  EXPECT_EQ(sub.keyPath(), "/sub");
  EXPECT_EQ(sub.regKey(), root.regKey());
  EXPECT_TRUE(sub.SetValue("V", 1));
  // Creating "a/b" also makes the middle key "/sub/a". keyExists matches that path in any case.
  ASSERT_TRUE(deep.CreateKey(sub, "a/b", true));
  EXPECT_EQ(deep.keyPath(), "/sub/a/b");
  EXPECT_TRUE(root.regKey()->keyExists("/SUB/A/B"));
  EXPECT_TRUE(root.regKey()->keyExists("/sub/a"));
  EXPECT_EQ(Keys(root), std::vector<std::string>{"SUB"});  // the value gave it its key
  // A copy keeps the same path and shares the same regKey.
  CRegistry copy(sub);
  EXPECT_EQ(copy.keyPath(), "/sub");
  EXPECT_EQ(copy.regKey(), sub.regKey());
}

TEST_F(Registry, Enumeration) {
  CRegistry key, a, ax;
  ASSERT_TRUE(key.OpenKey(regUser, "enum", "/", true));
  std::string name;
  EXPECT_FALSE(key.EnumKey(0, name));
  CRegistry b, A;
  ASSERT_TRUE(b.CreateKey(key, "b", true));
  ASSERT_TRUE(A.CreateKey(key, "A", true));
  // Names come back as stored (upper-case) and sorted, so "b" and "A" list as "A", "B".
  EXPECT_EQ(Keys(key), (std::vector<std::string>{"A", "B"}));
  // Siblings "A" and "A X": "A X/..." sorts before "A/..." and is no child of "A".
  ASSERT_TRUE(ax.CreateKey(regUser, "enum", "/A X/Inner", true));
  ax.SetValue("Deep", 1);
  A.SetValue("Val2", 2);
  A.SetValue("Val1", 1);
  CRegistry child;
  ASSERT_TRUE(child.CreateKey(A, "Child", true));
  child.SetValue("Grandchild value", 3);
  EXPECT_EQ(Keys(A), std::vector<std::string>{"CHILD"});
  // Values are listed sorted, VAL1 before VAL2, although Val2 was set first. The child's value is
  // not counted among A's values.
  EXPECT_EQ(Values(A), (std::vector<std::string>{"VAL1", "VAL2"}));
  EXPECT_EQ(Keys(key), (std::vector<std::string>{"A", "A X", "B"}));
  EXPECT_TRUE(Values(key).empty());
  // A key whose own entry is missing still lists its first child.
  EXPECT_TRUE(key.DeleteValue("Nothing") == false);
  CRegistry loose;
  // Opening with create set adds no entry for "Loose" itself. Its values still enumerate once they
  // are set.
  ASSERT_TRUE(loose.OpenKey(key, "Loose", true));  // creates nothing
  loose.SetValue("First", 1);
  loose.SetValue("Second", 2);
  EXPECT_EQ(Values(loose), (std::vector<std::string>{"FIRST", "SECOND"}));
}

TEST_F(Registry, EnumerationWithoutTheKeysOwnEntry) {
  // Written by another program: values whose key has no line of its own.
  ASSERT_TRUE(tw::MakeFolders(roots.userConfig()));
  // A hand-written hive in which the values under /K have no line for /K itself.
  hmtest::WriteFile(userFile("bare"), "4\r\n\"/K/A\" = 1\r\n\"/K/B\" = 2\r\n\"/K/S/X\" = 3\r\n~\r\n");
  CRegistry root, k;
  ASSERT_TRUE(root.OpenKey(regUser, "bare", "/", false));
  ASSERT_TRUE(k.OpenKey(root, "k", false));
  EXPECT_EQ(Values(k), (std::vector<std::string>{"A", "B"}));
  // "S" is not reported as a sub-key because "/K/S" has no line of its own; the value "/K/S/X" is
  // not enough.
  EXPECT_TRUE(Keys(k).empty());  // "S" has no key line
}

TEST_F(Registry, DeleteAndEmpty) {
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "del", "/Top", true));
  CRegistry k1, k1x;
  ASSERT_TRUE(k1.CreateKey(key, "K", true));
  ASSERT_TRUE(k1x.CreateKey(key, "K X", true));
  k1.SetValue("V", 1);
  k1x.SetValue("V", 1);
  key.SetValue("TopValue", 1);
  EXPECT_FALSE(key.DeleteValue("Nope"));
  // Deleting "k" removes K and its value, and matches the name in any case. A second delete finds
  // nothing and fails. The look-alike "K X" survives.
  EXPECT_TRUE(key.DeleteKey("k"));
  EXPECT_FALSE(key.DeleteKey("k"));
  EXPECT_EQ(Keys(key), std::vector<std::string>{"K X"});  // the look-alike stays
  EXPECT_TRUE(key.DeleteValue("topvalue"));
  // EmptyKey removes all children and values but keeps /TOP itself. After saving, the file
  // therefore holds only "/TOP" with an empty value.
  EXPECT_TRUE(key.EmptyKey());
  EXPECT_TRUE(Keys(key).empty());
  EXPECT_TRUE(key.regKey()->keyExists("/TOP"));
  EXPECT_TRUE(key.CloseKey());
  ht::Entries e = ReadHive(userFile("del"));
  EXPECT_EQ(e, (ht::Entries{{"/TOP", ""}}));
}

TEST_F(Registry, WriteBackFlag) {
  CRegistry key;
  ASSERT_TRUE(key.OpenKey(regUser, "wb", "/", false));
  key.SetValue("A", 1);
  // Closing a key without write-back writes nothing, and the file stays empty. The reopened hive
  // still reports updating() with the change pending, and its sequence number is 0.
  EXPECT_TRUE(key.CloseKey());  // no write-back: nothing written, update stays open
  EXPECT_EQ(hmtest::ReadFile(userFile("wb")), "");
  ASSERT_TRUE(key.OpenKey(regUser, "wb", "/", false));
  EXPECT_TRUE(key.regKey()->updating());
  EXPECT_EQ(key.sequenceNumber(), 0u);
  // The static flush matches the hive name in any case ("WB" for "wb"). It writes the pending
  // value, clears updating() and raises the sequence number to 1. An unknown hive or key type
  // makes it return false.
  EXPECT_TRUE(CRegistry::flush(regUser, "WB"));
  EXPECT_FALSE(key.regKey()->updating());
  EXPECT_EQ(ReadHive(userFile("wb"))["/A"], "1");
  EXPECT_EQ(key.sequenceNumber(), 1u);
  EXPECT_FALSE(CRegistry::flush(regUser, "never-loaded"));
  EXPECT_FALSE(CRegistry::flush(static_cast<eRegKeyType>(9), "wb"));
}

TEST_F(Registry, WiseRegSetValPlacesFiles) {
  // The first argument chooses the hive file: 1 goes to <userConfig>/<name>_usr.dat, while 0 and 2
  // go to <commonConfig>/<name>_sys.dat. The name matches in any case, and the leading '/' is
  // optional. A result of 1 means success; an empty hive name gives 0.
  EXPECT_EQ(wiseRegSetVal(1, "Inst", "/setup", "Port", 110), 1);
  EXPECT_EQ(ReadHive(roots.userConfig() + "/inst_usr.dat")["/SETUP/PORT"], "110");
  EXPECT_EQ(wiseRegSetVal(0, "Inst", "setup", "Port", 111), 1);
  EXPECT_EQ(wiseRegSetVal(2, "inst", "/setup", "Other", -5), 1);
  ht::Entries sys = ReadHive(roots.commonConfig() + "/inst_sys.dat");
  EXPECT_EQ(sys["/SETUP/PORT"], "111");
  EXPECT_EQ(sys["/SETUP/OTHER"], "-5");
  EXPECT_FALSE(Exists(roots.commonConfig() + "/inst_usr.dat"));
  EXPECT_EQ(wiseRegSetVal(1, "", "/", "X", 1), 0);
}

TEST_F(Registry, EncodeDecodeWrapStatics) {
  std::string out;
  // Each call replaces out instead of appending to it.
  CRegistry::encode("a\"b", out);
  EXPECT_EQ(out, "\"a%22b\"");
  CRegistry::encode("again", out);
  EXPECT_EQ(out, "\"again\"");
  EXPECT_TRUE(CRegistry::decode("\"a%22b\"", out));
  EXPECT_EQ(out, "a\"b");
  // With 81 characters, the first 80 stay on the line and the last one moves to a new line that
  // starts with "+".
  CRegistry::wrap(std::string(81, 'w').c_str(), out);
  EXPECT_EQ(out, std::string(80, 'w') + "\r\n+w");
}

TEST_F(Registry, WiseRegSetValReportsAFileThatCannotBeWritten) {
  // A folder is made where the common hive file would go, so writing it fails and wiseRegSetVal
  // reports 0.
  ASSERT_TRUE(tw::MakeFolders(roots.commonConfig() + "/broken_sys.dat"));  // a folder, not a file
  EXPECT_EQ(wiseRegSetVal(0, "broken", "/", "Port", 110), 0);
}

// Four threads each open, increment, set and close the same key 200 times. A total of 800 shows
// that no increment is lost, and each thread's own value ends at its last round, 199.
TEST_F(Registry, ThreadsSharingOneHive) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        CRegistry key;
        int v = 0;
        ASSERT_TRUE(key.OpenKey(regUser, "threads", "/counters", true));
        ASSERT_TRUE(key.IncValue("Total", 1, v));
        ASSERT_TRUE(key.SetValue(("T" + std::to_string(t)).c_str(), i));
        ASSERT_TRUE(key.CloseKey());
      }
    });
  for (auto& th : threads) th.join();
  ht::Entries e = ReadHive(userFile("threads"));
  EXPECT_EQ(e["/COUNTERS/TOTAL"], std::to_string(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(e["/COUNTERS/T" + std::to_string(t)], std::to_string(kRounds - 1));
}
