// Taking over a free edition installed in a fixture folder: its key in the
// machine-wide settings, the rule names of "userpre.jqr" and
// "userpost.jqr", the rules copied into "user.jqr" as chosen, the lists
// found and copied under their new names (the rename table in any letter
// case); and bad input (a name without its closing quote, a rule without
// "#endrule", NUL bytes, 1 MB lines, a FIFO, an unreadable folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "appvalues.h"
#include "freeedition.h"
#include "freeimport.h"
#include "registry.h"
#include "settings_roots.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Each test gets a free-edition folder with its "junksift" subfolder and an empty rules folder,
// both made in SetUp under temporary folders, plus helpers that write a file into "junksift", read
// back the rules folder's "user.jqr" and build a PickList.
class FreeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(free / "junksift");
    fs::create_directories(rules);
  }
  void Free(const std::string& name, const std::string& text) { hmtest::WriteFile(free / ("junksift/" + name), text); }
  std::string UserJqr() { return hmtest::ReadFile(rules + "/user.jqr"); }
  // Items are added in order, so each index in selected matches one item; an empty selected
  // selects every item, while any other vector replaces the flags exactly as given.
  static PickList Picks(std::vector<std::string> items, CopyChoice choice, std::vector<bool> selected = {}) {
    PickList p;
    for (const auto& i : items) p.Add(i);
    p.choice = choice;
    if (selected.empty())
      p.SelectAll();
    else
      p.selected = selected;
    return p;
  }

  // Declared before free and data, so it is built first; rules comes after data because members
  // are initialised in declaration order and its initialiser reads data.
  SettingsRoots roots;
  hmtest::TempDir free;
  hmtest::TempDir data;
  std::string rules = data / "rules";
};

// A rule file with CR LF line ends that mixes the forms the reader must accept: text outside any
// rule, a number after the name, leading blanks and upper case, a name without its closing quote,
// an end marker with text after it, and a tab before the quote; "#rulex" and an unquoted name are
// not rules, so only Alpha, Beta and Gamma come out.
const char kPre[] =
    "Comment outside a rule\r\n"
    "#rule \"Alpha\" 70\r\n"
    "  IF x THEN\r\n"
    "#endrule\r\n"
    "  #RULE   \"Beta\r\n"
    "body of beta\r\n"
    "   #EndRule trailing\r\n"
    "#rulex \"not a rule\"\r\n"
    "#rule no quote\r\n"
    "#rule\t\"Gamma\"\r\n"
    "gamma\r\n"
    "#endrule\r\n";

}  // namespace

TEST_F(FreeImportTest, FreeEditionKeyStandIn) {
  // No key: none installed, the wizard's defaults.
  FreeEdition none = ReadFreeEdition();
  EXPECT_FALSE(none.installed);
  EXPECT_EQ(none.listenPort, std::nullopt);
  EXPECT_EQ(none.separatorChar, 64);
  // Nothing to move also means nothing written: the machine-wide settings file still does not
  // exist afterwards.
  EXPECT_EQ(MoveFreeEditionPort(), FreePortMove::NoFreeEdition);
  EXPECT_FALSE(fs::exists(roots.globalConfig() + "/hklm_sys.dat"));

  // installed follows InstallPath alone: the third case sets a port and a separator but no folder
  // and still reads as not installed, while a missing separator reads as 64, the same default as
  // with no key.
  struct Case {
    const char* what;
    bool path;
    std::optional<int> port, sep;
    bool installed;
    std::optional<int> wantPort;
    int wantSep;
  } cases[] = {
      {"everything", true, 2110, '#', true, 2110, '#'},
      {"only the folder", true, std::nullopt, std::nullopt, true, std::nullopt, 64},
      {"values without a folder", false, 2110, '?', false, 2110, '?'},
  };
  for (const Case& c : cases) {
    SettingsRoots fresh;
    {
      CRegistry key;
      ASSERT_TRUE(key.CreateKey(regGlobal, "hklm", "/Software/Tarnwick Ltd/Hollowmere", true));
      if (c.path) key.SetValue("InstallPath", free.path().c_str());
      if (c.port) key.SetValue("ListenPort", *c.port);
      if (c.sep) key.SetValue("SeparatorChar", *c.sep);
      if (!c.path) key.SetValue("Other", 1);
      ASSERT_TRUE(key.CloseKey());
    }
    ASSERT_TRUE(fs::exists(fresh.globalConfig() + "/hklm_sys.dat")) << c.what;
    FreeEdition f = ReadFreeEdition();
    EXPECT_EQ(f.installed, c.installed) << c.what;
    EXPECT_EQ(f.folder, c.path ? free.path() : "") << c.what;
    EXPECT_EQ(f.listenPort, c.wantPort) << c.what;
    EXPECT_EQ(f.separatorChar, c.wantSep) << c.what;
    // A completed run moves the free edition to 1110, folder or not.
    EXPECT_EQ(MoveFreeEditionPort(), FreePortMove::Moved) << c.what;
    // Read back after the move: 1110 even in the case that never set ListenPort.
    EXPECT_EQ(ReadFreeEdition().listenPort, 1110) << c.what;
  }
}

// ReadRuleNames gives the names in file order, and an empty list rather than a failure when either
// the file or the folder is missing.
TEST_F(FreeImportTest, RuleNamesAsTheLinesGiveThem) {
  Free("userpre.jqr", kPre);
  EXPECT_EQ(ReadRuleNames(free.path(), "userpre.jqr"), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_TRUE(ReadRuleNames(free.path(), "userpost.jqr").empty());  // missing file
  EXPECT_TRUE(ReadRuleNames(free.path() + "/nowhere", "userpre.jqr").empty());

  // The character after "#rule" must be a blank or the quote ("#rule\"Tight\"" counts, "#rulex"
  // does not); the keyword ignores letter case and leading blanks, "#" and "rule" must touch, an
  // unclosed name runs to the line end less its CR LF, and an empty name still marks a rule.
  struct Case {
    const char* line;
    bool rule;
    const char* name;
  } cases[] = {
      {"#rule \"A b\" 50\n", true, "A b"},
      {"#rule\"Tight\"", true, "Tight"},
      {" \t#Rule \"Mixed\"\r\n", true, "Mixed"},
      {"#rule \"No closing quote runs to the end\r\n", true, "No closing quote runs to the end"},
      {"#rule \"\"\n", true, ""},
      {"#rule name\n", false, ""},
      {"#rulex \"x\"\n", false, ""},
      {"# rule \"x\"\n", false, ""},
      {"#endrule\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    // The name is compared only for rule lines; for refused lines the test requires nothing of
    // what is left in it.
    EXPECT_EQ(FreeRuleName(c.line, name), c.rule) << c.line;
    if (c.rule) {
      EXPECT_EQ(name, c.name) << c.line;
    }
  }
  std::string name;
  // The s suffix keeps the NUL inside the string; without it the literal would end at the NUL and
  // the check would test a different line.
  EXPECT_FALSE(FreeRuleName("#rule \"nul\0byte\"\n"s, name)) << "a NUL in a name";
  EXPECT_FALSE(FreeRuleName("#rule \"tab\there\"\n", name)) << "a control character in a name";
  // FreeRuleEnd allows leading blanks and any letter case and looks only at the first eight
  // characters after them, so "#endrulex" ends a rule but "#endrul" and text before the marker do
  // not.
  EXPECT_TRUE(FreeRuleEnd("#endrule\r\n"));
  EXPECT_TRUE(FreeRuleEnd("  #ENDRULE"));
  EXPECT_TRUE(FreeRuleEnd("#endrulex"));  // the first 8 characters decide
  EXPECT_FALSE(FreeRuleEnd("#endrul"));
  EXPECT_FALSE(FreeRuleEnd("x #endrule"));
}

// Copied rules come out rewritten: the header becomes "#rule" plus the quoted name, with the
// trailing number dropped and the missing quote added; the end marker loses its blanks and
// trailing text; body lines stay as they were; a blank line follows each rule; and text outside
// rules is not copied.
TEST_F(FreeImportTest, RulesCopiedAsChosen) {
  Free("userpre.jqr", kPre);
  const std::string alpha = "#rule \"Alpha\"\r\n  IF x THEN\r\n#endrule\r\n\r\n";
  const std::string beta = "#rule \"Beta\"\r\nbody of beta\r\n#endrule\r\n\r\n";
  const std::string gamma = "#rule \"Gamma\"\r\ngamma\r\n#endrule\r\n\r\n";
  struct Case {
    const char* what;
    CopyChoice choice;
    std::vector<bool> selected;
    std::string after;
  } cases[] = {
      {"don't copy", CopyChoice::None, {}, ""},
      {"copy all, whatever is selected", CopyChoice::All, {false, false, false}, alpha + beta + gamma},
      {"copy selected", CopyChoice::Selected, {true, false, true}, alpha + gamma},
      {"copy selected, none selected", CopyChoice::Selected, {false, false, false}, ""},
  };
  // All ignores the flags and copies all three; Selected goes by index, so {true, false, true}
  // gives Alpha and Gamma; None and an empty selection both leave user.jqr without text.
  for (const Case& c : cases) {
    // Removed before each case so that one case's output is not appended to the next.
    fs::remove(rules + "/user.jqr");
    RuleImport import;
    PickList p = Picks({"Alpha", "Beta", "Gamma"}, c.choice, c.selected);
    ASSERT_TRUE(import.CopyRules(free.path(), "userpre.jqr", p, rules)) << c.what;
    EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), c.after) << c.what;
  }
}

// The existing file ends without a line end, so CR LF is added first; otherwise the new "#rule"
// would run onto the old "#endrule" line.
TEST_F(FreeImportTest, RulesAppendToWhatIsThere) {
  hmtest::WriteFile(rules + "/user.jqr", "#rule \"mine\"\r\n#endrule");  // no line end at the end
  Free("userpre.jqr", "#rule \"A\"\r\na\r\n#endrule\r\n");
  RuleImport import;
  ASSERT_TRUE(import.CopyRules(free.path(), "userpre.jqr", Picks({"A"}, CopyChoice::All), rules));
  EXPECT_EQ(UserJqr(), "#rule \"mine\"\r\n#endrule\r\n#rule \"A\"\r\na\r\n#endrule\r\n\r\n");
}

// One RuleImport serves both calls: it remembers A from the first, so the second call with All
// adds only B, and copied() counts each rule once, 2 in all.
TEST_F(FreeImportTest, ApplyingTwiceCopiesOnce) {
  Free("userpre.jqr", "#rule \"A\"\r\na\r\n#endrule\r\n#rule \"B\"\r\nb\r\n#endrule\r\n");
  RuleImport import;
  ASSERT_TRUE(import.CopyRules(free.path(), "userpre.jqr", Picks({"A", "B"}, CopyChoice::Selected, {true, false}), rules));
  // Back, B chosen as well, forward off the apply page again: only B is new.
  ASSERT_TRUE(import.CopyRules(free.path(), "userpre.jqr", Picks({"A", "B"}, CopyChoice::All), rules));
  EXPECT_EQ(UserJqr(), "#rule \"A\"\r\na\r\n#endrule\r\n\r\n#rule \"B\"\r\nb\r\n#endrule\r\n\r\n");
  EXPECT_EQ(import.copied(), 2u);
}

// Names from both files go into one PickList, giving "Same" twice. Only the first entry is
// selected, yet both rules are copied, because a name's first entry decides its selection and the
// same import still copies the second file's rule of that name.
TEST_F(FreeImportTest, SameNameInBothFilesCopiedFromBoth) {
  Free("userpre.jqr", "#rule \"Same\"\r\npre\r\n#endrule\r\n");
  Free("userpost.jqr", "#rule \"Same\"\r\npost\r\n#endrule\r\n");
  PickList p;
  for (const char* file : kFreeRuleFiles)
    for (const std::string& n : ReadRuleNames(free.path(), file)) p.Add(n);
  ASSERT_EQ(p.items.size(), 2u);
  p.choice = CopyChoice::Selected;
  p.selected = {true, false};  // only its first entry
  RuleImport import;
  for (const char* file : kFreeRuleFiles) ASSERT_TRUE(import.CopyRules(free.path(), file, p, rules));
  EXPECT_EQ(UserJqr(), "#rule \"Same\"\r\npre\r\n#endrule\r\n\r\n#rule \"Same\"\r\npost\r\n#endrule\r\n\r\n");
}

// Each case copies with All over exactly the names ReadRuleNames found. In the first case A has no
// "#endrule", so one is written before B's header.
TEST_F(FreeImportTest, BadRuleFiles) {
  struct Case {
    const char* what;
    // A std::string, so the cases with NUL bytes, written with the s suffix, keep their bytes
    // after the NUL.
    std::string file;
    std::vector<std::string> names;
    std::string copied;  // with copy all
  } cases[] = {
      {"a rule without #endrule ends at the next rule",
       "#rule \"A\"\r\na\r\n#rule \"B\"\r\nb\r\n#endrule\r\n", {"A", "B"},
       "#rule \"A\"\r\na\r\n#endrule\r\n\r\n#rule \"B\"\r\nb\r\n#endrule\r\n\r\n"},
      {"the last rule without #endrule ends with the file, its last line without a line end",
       "#rule \"A\"\r\na", {"A"}, "#rule \"A\"\r\na\r\n#endrule\r\n\r\n"},
      {"a NUL in a name: the rule is passed over",
       "#rule \"x\0y\"\r\nbad\r\n#endrule\r\n#rule \"ok\"\r\nfine\r\n#endrule\r\n"s, {"ok"},
       "#rule \"ok\"\r\nfine\r\n#endrule\r\n\r\n"},
      {"NUL bytes in a body are copied as they are",
       "#rule \"n\"\r\na\0b\r\n#endrule\r\n"s, {"n"},
       "#rule \"n\"\r\na\0b\r\n#endrule\r\n\r\n"s},
      {"a 1 MB line", "#rule \"big\"\r\n" + std::string(1 << 20, 'x') + "\r\n#endrule\r\n", {"big"},
       "#rule \"big\"\r\n" + std::string(1 << 20, 'x') + "\r\n#endrule\r\n\r\n"},
      {"a 1 MB name", "#rule \"" + std::string(1 << 20, 'n') + "\"\r\n#endrule\r\n", {std::string(1 << 20, 'n')},
       "#rule \"" + std::string(1 << 20, 'n') + "\"\r\n#endrule\r\n\r\n"},
      {"a byte-order mark before the first rule (the rule was lost)",
       "\xEF\xBB\xBF#rule \"A\"\r\na\r\n#endrule\r\n", {"A"}, "#rule \"A\"\r\na\r\n#endrule\r\n\r\n"},
      {"no rule at all", "just text\r\n#endrule\r\n", {}, ""},
      {"an empty file", "", {}, ""},
  };
  // Each case rewrites userpre.jqr, removes user.jqr and builds a new RuleImport, so no rule
  // counts as already copied from an earlier case.
  for (const Case& c : cases) {
    Free("userpre.jqr", c.file);
    fs::remove(rules + "/user.jqr");
    EXPECT_EQ(ReadRuleNames(free.path(), "userpre.jqr"), c.names) << c.what;
    RuleImport import;
    PickList p = Picks(c.names, CopyChoice::All);
    ASSERT_TRUE(import.CopyRules(free.path(), "userpre.jqr", p, rules)) << c.what;
    EXPECT_EQ(hmtest::ReadFile(rules + "/user.jqr"), c.copied) << c.what;
  }
}

// Opening a FIFO that has no writer for reading blocks, so this test would hang if the reader
// opened it. Both special files read as holding no rules, and copying from them succeeds with
// nothing written.
TEST_F(FreeImportTest, FifoAndFolderAreNeverRead) {
  ASSERT_EQ(::mkfifo((free / "junksift/userpre.jqr").c_str(), 0600), 0);
  fs::create_directory(free / "junksift/userpost.jqr");
  EXPECT_TRUE(ReadRuleNames(free.path(), "userpre.jqr").empty());
  EXPECT_TRUE(ReadRuleNames(free.path(), "userpost.jqr").empty());
  RuleImport import;
  EXPECT_TRUE(import.CopyRules(free.path(), "userpre.jqr", Picks({"x"}, CopyChoice::All), rules));
  EXPECT_FALSE(fs::exists(rules + "/user.jqr"));
}

// A failed write makes CopyRules return false, leaves the folder named user.jqr in place and
// counts no rule as copied.
TEST_F(FreeImportTest, UserRuleFileThatCannotBeWrittenStaysAsItWas) {
  Free("userpre.jqr", "#rule \"A\"\r\na\r\n#endrule\r\n");
  // user.jqr is a folder: the copy fails and says so.
  fs::create_directory(rules + "/user.jqr");
  RuleImport import;
  EXPECT_FALSE(import.CopyRules(free.path(), "userpre.jqr", Picks({"A"}, CopyChoice::All), rules));
  EXPECT_TRUE(fs::is_directory(rules + "/user.jqr"));
  EXPECT_EQ(import.copied(), 0u);
}

// The whole name, extension included, is matched without regard to letter case, and the result
// takes the table's own spelling; a different extension or any extra suffix leaves the name
// unchanged.
TEST_F(FreeImportTest, RenameTableInAnyLetterCase) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"My Addresses.lst", "My Personal Addresses.lst"},
      {"MY ADDRESSES.LST", "My Personal Addresses.lst"},
      {"my addresses.lst", "My Personal Addresses.lst"},
      {"Usual Spam Message Phrases.lst", "Common Spam Message Phrases.lst"},
      {"usual SPAM message phrases.LST", "Common Spam Message Phrases.lst"},
      {"Usual Spam Subject Phrases.lst", "Common Spam Subject Phrases.lst"},
      {"Usual Spam Subject Words.wrd", "Common Spam Subject Words.wrd"},
      {"uSUAL sPAM sUBJECT wORDS.WRD", "Common Spam Subject Words.wrd"},
      {"Usual Spam Subject Words.lst", "Usual Spam Subject Words.lst"},  // another extension
      {"My Addresses.lst.bak", "My Addresses.lst.bak"},
      {"Friends.lst", "Friends.lst"},
  };
  for (const Case& c : cases) EXPECT_EQ(RenamedListName(c.from), c.to) << c.from;
}

// FindListFiles matches the pattern's extension in any letter case inside "junksift", hidden files
// and a folder named "folder.lst" included. It gives an empty list when the folder is missing or
// when "junksift" is a file.
TEST_F(FreeImportTest, ListsFoundAndCopiedUnderTheirNewNames) {
  Free("My Addresses.lst", "me@example.org\r\n");
  Free("Friends.lst", "friend@example.org\r\n");
  Free("Usual Spam Subject Words.WRD", "viagra\r\n");
  Free(".hidden.lst", "hidden\r\n");
  Free("notes.txt", "no list\r\n");
  fs::create_directory(free / "junksift/folder.lst");
  std::vector<std::string> lst = FindListFiles(free.path(), "*.lst");
  std::vector<std::string> wrd = FindListFiles(free.path(), "*.wrd");
  // Sorted before comparing so the test does not depend on listing order; in byte order "." sorts
  // before capitals, which puts Friends.lst at index 1 for the selection further down.
  std::sort(lst.begin(), lst.end());
  EXPECT_EQ(lst, (std::vector<std::string>{".hidden.lst", "Friends.lst", "My Addresses.lst", "folder.lst"}));
  EXPECT_EQ(wrd, (std::vector<std::string>{"Usual Spam Subject Words.WRD"}));
  EXPECT_TRUE(FindListFiles(free.path() + "/nowhere", "*.lst").empty());
  hmtest::TempDir broken;  // its "junksift" is a file, not a folder
  hmtest::WriteFile(broken / "junksift", "in the way");
  EXPECT_TRUE(FindListFiles(broken.path(), "*.lst").empty());
  EXPECT_TRUE(ReadRuleNames(broken.path(), "userpre.jqr").empty());

  hmtest::WriteFile(rules + "/My Personal Addresses.lst", "old\r\n");  // overwritten
  PickList p;
  for (const auto& n : lst) p.Add(n);
  for (const auto& n : wrd) p.Add(n);
  p.SelectAll();
  p.choice = CopyChoice::All;
  // CopyLists returns the number of failed writes: 0 here although "folder.lst" is in the list,
  // because a folder is passed over and not counted, and the stale file under the new name is
  // overwritten.
  EXPECT_EQ(CopyLists(free.path(), p, rules), 0);
  EXPECT_EQ(hmtest::ReadFile(rules + "/My Personal Addresses.lst"), "me@example.org\r\n");
  EXPECT_EQ(hmtest::ReadFile(rules + "/Friends.lst"), "friend@example.org\r\n");
  EXPECT_EQ(hmtest::ReadFile(rules + "/.hidden.lst"), "hidden\r\n");
  EXPECT_EQ(hmtest::ReadFile(rules + "/Common Spam Subject Words.wrd"), "viagra\r\n");
  EXPECT_FALSE(fs::exists(rules + "/My Addresses.lst"));
  EXPECT_FALSE(fs::exists(rules + "/folder.lst"));  // a folder is passed over
  EXPECT_FALSE(fs::exists(rules + "/notes.txt"));

  // Only the selected ones; none with "don't copy".
  fs::remove_all(rules);
  fs::create_directories(rules);
  p.choice = CopyChoice::Selected;
  p.SelectNone();
  p.selected[1] = true;  // Friends.lst
  EXPECT_EQ(CopyLists(free.path(), p, rules), 0);
  EXPECT_EQ(hmtest::ListDir(rules), (std::vector<std::string>{"Friends.lst"}));
  fs::remove_all(rules);
  fs::create_directories(rules);
  p.choice = CopyChoice::None;
  p.SelectAll();
  EXPECT_EQ(CopyLists(free.path(), p, rules), 0);
  EXPECT_TRUE(hmtest::ListDir(rules).empty());
}

// With the rules folder gone only A.lst's write fails, giving 1: neither the FIFO nor the "../"
// name is counted as a failure, and once the folder exists only A.lst appears in it.
TEST_F(FreeImportTest, ListsThatCannotBeReadOrWritten) {
  Free("A.lst", "a\r\n");
  ASSERT_EQ(::mkfifo((free / "junksift/Pipe.lst").c_str(), 0600), 0);
  PickList p;
  p.Add("A.lst");
  p.Add("Pipe.lst");
  p.Add("../escape.lst");  // never from a folder listing, and refused
  p.SelectAll();
  // The rules folder is missing: the write fails and is counted.
  fs::remove_all(rules);
  EXPECT_EQ(CopyLists(free.path(), p, rules), 1);
  fs::create_directories(rules);
  EXPECT_EQ(CopyLists(free.path(), p, rules), 0);
  EXPECT_EQ(hmtest::ListDir(rules), (std::vector<std::string>{"A.lst"}));
}

// For a name not in the list FirstIsSelected is false; SelectAll and SelectNone set every flag,
// whatever the earlier selection.
TEST_F(FreeImportTest, PickListRadioButtons) {
  PickList p = Picks({"a", "b", "a"}, CopyChoice::All, {false, true, true});
  EXPECT_FALSE(p.FirstIsSelected("a"));  // the first "a" decides
  EXPECT_TRUE(p.FirstIsSelected("b"));
  EXPECT_FALSE(p.FirstIsSelected("c"));
  p.SelectAll();
  EXPECT_EQ(p.selected, (std::vector<bool>{true, true, true}));
  p.SelectNone();
  EXPECT_EQ(p.selected, (std::vector<bool>{false, false, false}));
}
