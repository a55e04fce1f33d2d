// The script functions on the message, its parts and the lists, called as
// the engine calls them (slot arrays, malloc'd texts). This test plays the
// filter: a check context of its own gives the view and takes the details.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "filtercontext.h"
#include "filterlists.h"
#include "messageinfo_fixture.h"
#include "scriptfunctions.h"

using hmtest::ViewFixture;

namespace {
// The message that TestCheck hands to the script functions. Null stands for no message under
// check.
MessageInfo* gView = nullptr;
// Decision detail lines in the order the functions add them.
std::vector<std::string> gDetails;

// The check the script functions see while a test runs.
class TestCheck : public CheckContext {
 public:
  MessageInfo* CheckedMessage() override { return gView; }
  void AddDecisionDetails(const std::string& line) override { gDetails.push_back(line); }
};

ScriptArg S(const char* text) {
  ScriptArg a{};
  a.s = text;
  return a;
}
ScriptArg I(int value) {
  ScriptArg a{};
  a.i = value;
  return a;
}

// A text result as the engine receives it; none for null. The length must
// be the text's.
std::optional<std::string> Call(ScriptTextFunction fn, std::vector<ScriptArg> args = {ScriptArg{}}) {
  // length starts at -1, so a function that never writes it fails the checks below. A null result
  // must set it to 0. Otherwise it must equal strlen of the block, which is then freed with
  // FreeString.
  int length = -1;
  char* block = fn(&length, args.data());
  if (!block) {
    EXPECT_EQ(length, 0);
    return std::nullopt;
  }
  std::string text(block);
  EXPECT_EQ(static_cast<size_t>(length), text.size());
  FreeString(block);
  return text;
}

// The default empty slots give functions that read arguments zeroed values.
int Call(ScriptFunction fn, std::vector<ScriptArg> args = {ScriptArg{}, ScriptArg{}}) { return fn(args.data()); }

class ScriptFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view, details and list state are globals, so each test resets them and nothing carries
    // over from an earlier test.
    gView = nullptr;
    gDetails.clear();
    ClearLists();
    ForgetMissingLists();
  }
  void TearDown() override {
    // The ViewFixture is freed at the end of each test, so gView must not keep pointing into it.
    gView = nullptr;
    ClearLists();
  }
  // A view on the message, made the current one.
  std::unique_ptr<ViewFixture> Use(const std::string& text = hmtest::kPlainMessage) {
    // The caller must keep the returned fixture alive while gView points at its view.
    auto f = std::make_unique<ViewFixture>(text);
    gView = f->view.get();
    return f;
  }

 private:
  // m_check is declared before m_scope, so it is built first and destroyed last, and the scope
  // that takes it never outlives it.
  TestCheck m_check;
  CheckScope m_scope{m_check};
};

TEST_F(ScriptFunctionsTest, TextTestsWithoutAMessage) {
  // The match ignores case, so "hello*" matches "Hello World". A null text or pattern gives false.
  EXPECT_EQ(Call(WILDCARDMATCH, {S("Hello World"), S("hello*")}), kScriptTrue);
  EXPECT_EQ(Call(WILDCARDMATCH, {S("Hello World"), S("*x*")}), kScriptFalse);
  EXPECT_EQ(Call(WILDCARDMATCH, {S("text"), S(nullptr)}), kScriptFalse);
  EXPECT_EQ(Call(WILDCARDMATCH, {S(nullptr), S("*")}), kScriptFalse);

  EXPECT_EQ(Call(PARSEADDRESS, {S("John <john@example.com>")}), "john@example.com");
  EXPECT_EQ(Call(PARSEADDRESS, {S("plain@example.com (John)")}), "plain@example.com");
  EXPECT_EQ(Call(PARSEADDRESS, {S("")}), std::nullopt);
  EXPECT_EQ(Call(PARSEADDRESS, {S("<>")}), std::nullopt);
  EXPECT_EQ(Call(PARSEADDRESS, {S(nullptr)}), std::nullopt);

  struct Run {
    const char* text;
    int longest;
  };
  // "a  \t b" has two spaces, a tab and a space, a run of 4. In "\r\n\v\f x  y", CR, LF, VT, FF
  // and a space make a run of 5, which beats the later run of 2.
  for (const Run& r : {Run{"a  \t b", 4}, Run{"abc", 0}, Run{"", 0}, Run{"\r\n\v\f x  y", 5}}) {
    EXPECT_EQ(Call(MAXWHITESPACERUN, {S(r.text)}), r.longest) << r.text;
  }
  EXPECT_EQ(Call(MAXWHITESPACERUN, {S(nullptr)}), 0);
}

TEST_F(ScriptFunctionsTest, MailDates) {
  // Fixing TZ and calling tzset keeps date conversion from depending on the host's zone.
  hmtest::ScopedEnv tz("TZ", "UTC");
  tzset();
  struct Case {
    const char* text;
    bool valid;
  };
  // The weekday must fit the date but may be any case. Dashes, leading blanks, full month names
  // and zone names are accepted. A missing time, a two-digit year of 69, an unknown month or an
  // unknown weekday is refused.
  const Case cases[] = {
      {"Mon, 15 Dec 2003 10:20:30 +0000", true},  // a Monday
      {"mon, 15 Dec 2003 10:20:30 +0000", true},
      {"Tue, 15 Dec 2003 10:20:30 +0000", false},
      {"  15-Dec-2003 10:20", true},
      {"15 December 2003 10:20:30 EST", true},
      {"15 Dec 2003", false},
      {"15 Dec 69 10:20", false},
      {"15 Foo 2003 10:20", false},
      {"32 Dec 2003 10:75", true},  // rolls over as mktime does
      {"Xyz, 15 Dec 2003 10:20", false},
      {"", false},
      {"abc", false},
      {"    ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(ISVALIDDATE, {S(c.text)}), c.valid ? kScriptTrue : kScriptFalse) << c.text;
  EXPECT_EQ(Call(ISVALIDDATE, {S(nullptr)}), kScriptFalse);
}

TEST_F(ScriptFunctionsTest, HeaderFields) {
  auto f = Use();
  // Field names match in any case. An empty field exists, while an absent one does not.
  EXPECT_EQ(Call(HEADERFIELDEXISTS, {S("subject")}), kScriptTrue);
  EXPECT_EQ(Call(HEADERFIELDEXISTS, {S("X-Empty")}), kScriptTrue);
  EXPECT_EQ(Call(HEADERFIELDEXISTS, {S("Reply-To")}), kScriptFalse);
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Subject")}), "Cheap pills FREE today");
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("x-empty")}), "") << "present and empty: an empty text";
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Reply-To")}), std::nullopt) << "absent: no text";

  // FROM SUBJECT TO USER1..USER5 X-EMPTY: the user macros count in part 1.
  EXPECT_EQ(Call(GETHEADERFIELDCOUNT), 9);
  // Indexes are 1-based up to the count of 9. Index 3 is TO, so its value is the To address.
  EXPECT_EQ(Call(GETHEADERFIELDNAME, {I(1)}), "FROM");
  EXPECT_EQ(Call(GETHEADERFIELDNAME, {I(9)}), "X-EMPTY");
  EXPECT_EQ(Call(GETHEADERFIELDVALUE, {I(3)}), "bob@example.net");
  EXPECT_EQ(Call(GETHEADERFIELDVALUE, {I(9)}), "");
  for (int index : {0, -1, 10}) {
    EXPECT_EQ(Call(GETHEADERFIELDNAME, {I(index)}), std::nullopt) << index;
    EXPECT_EQ(Call(GETHEADERFIELDVALUE, {I(index)}), std::nullopt) << index;
  }
}

// The first look-up parses the header, later ones read the parsed fields:
// both give the same for present, empty, absent and user macro fields.
TEST_F(ScriptFunctionsTest, HeaderFieldValueBeforeAndAfterTheHeaderIsParsed) {
  // Each name gets a fresh view, so the first call is the one that parses the header, and the
  // repeats read the parsed fields.
  for (const char* name : {"Subject", "x-empty", "Reply-To", "FROM", "user1", "USER5", ""}) {
    auto f = Use();
    auto first = Call(HEADERFIELDVALUE, {S(name)});
    EXPECT_EQ(Call(HEADERFIELDVALUE, {S(name)}), first) << name;
    EXPECT_EQ(Call(HEADERFIELDVALUE, {S(name)}), first) << name;
  }
  auto f = Use();
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Subject")}), "Cheap pills FREE today");
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Subject")}), "Cheap pills FREE today");
}

TEST_F(ScriptFunctionsTest, AddressesOfAField) {
  auto f = Use();
  // GETFIRSTADDRESS sets a cursor on the field's addresses, and GETNEXTADDRESS walks it. Past the
  // last address it gives no text.
  EXPECT_EQ(Call(GETFIRSTADDRESS, {S("From")}), "john@example.com");
  EXPECT_EQ(Call(GETNEXTADDRESS), "jane@example.org");
  EXPECT_EQ(Call(GETNEXTADDRESS), std::nullopt);
  EXPECT_EQ(Call(GETFIRSTADDRESS, {S("To")}), "bob@example.net");
  EXPECT_EQ(Call(GETFIRSTADDRESS, {S("Reply-To")}), std::nullopt);
  EXPECT_EQ(Call(GETNEXTADDRESS), std::nullopt) << "an absent field empties the cursor";
  EXPECT_EQ(Call(GETFIRSTADDRESS, {S(nullptr)}), std::nullopt);
}

TEST_F(ScriptFunctionsTest, PartsAndBodies) {
  auto f = Use(hmtest::kMultipartMessage);
  // Parts are numbered from 1, so 0 is refused. The count of 3 includes part 1, the multipart
  // container, which has no body to match.
  EXPECT_EQ(Call(SELECTMSGSEGMENT, {I(0)}), kScriptFalse);
  EXPECT_EQ(Call(GETMSGSEGMENTCOUNT), 3);
  EXPECT_EQ(Call(WILDCARDMATCHBODY, {S("*")}), kScriptFalse) << "part 1 is multipart";
  EXPECT_EQ(Call(SELECTMSGSEGMENT, {I(3)}), kScriptTrue);
  // Part 3 is base64. Its decoded body contains "winner" but its raw body does not, and the header
  // matches read this part's own header.
  EXPECT_EQ(Call(WILDCARDMATCHBODY, {S("*winner*")}), kScriptTrue);
  EXPECT_EQ(Call(WILDCARDMATCHRAWBODY, {S("*winner*")}), kScriptFalse);
  EXPECT_EQ(Call(WILDCARDMATCHHEADER, {S("*base64*")}), kScriptTrue);
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Content-Transfer-Encoding")}), "base64");
  EXPECT_EQ(Call(COUNTBODYWORDINSTANCES, {S("WINNER")}), 1);
  EXPECT_EQ(Call(SELECTMSGSEGMENT, {I(4)}), kScriptFalse);
  EXPECT_EQ(f->view->SelectedNumber(), 3) << "a failed selection keeps the part";
}

TEST_F(ScriptFunctionsTest, NotMultipart) {
  auto f = Use();
  EXPECT_EQ(Call(GETMSGSEGMENTCOUNT), 1);
  // A single-part message has only part 1, so selecting 2 fails and part 1 stays selected.
  EXPECT_EQ(Call(SELECTMSGSEGMENT, {I(2)}), kScriptFalse);
  EXPECT_EQ(f->view->SelectedNumber(), 1);
  EXPECT_EQ(Call(WILDCARDMATCHBODY, {S("*pharmacy*")}), kScriptTrue);
  // The raw-body pattern anchors at the body's first character.
  EXPECT_EQ(Call(WILDCARDMATCHRAWBODY, {S("Buy now*")}), kScriptTrue);
  EXPECT_EQ(Call(WILDCARDMATCHHEADER, {S("*Subject: Cheap*")}), kScriptTrue);
}

TEST_F(ScriptFunctionsTest, WordInstancesAreLookedUpAsGiven) {
  auto f = Use();
  // The word is looked up as given, not upper-cased. "free" finds nothing where "FREE" finds one.
  EXPECT_EQ(Call(COUNTHEADERWORDINSTANCES, {S("free")}), 0);
  EXPECT_EQ(Call(COUNTHEADERWORDINSTANCES, {S("FREE")}), 1);
  EXPECT_EQ(Call(COUNTBODYWORDINSTANCES, {S("FREE")}), 1);
  EXPECT_EQ(Call(COUNTBODYWORDINSTANCES, {S("NOWHERE")}), 0);
}

TEST_F(ScriptFunctionsTest, UserMacros) {
  auto f = Use();
  // Index 6 is ignored, so %%USER6%% expands to nothing. The CRLF in USER2 becomes two spaces. A
  // null text for USER3 is accepted.
  Call(SETUSERMACRO, {I(5), S("five")});
  Call(SETUSERMACRO, {I(6), S("six")});
  Call(SETUSERMACRO, {I(2), S("line\r\nbreak")});
  Call(SETUSERMACRO, {I(3), S(nullptr)});
  std::string out;
  f->view->FirstPart()->ExpandMacros(f->view->PartSource(), out, "[%%USER5%%][%%USER6%%][%%USER2%%]");
  EXPECT_EQ(out, "[five][][line  break]") << "macro texts go into the Subject line";
  EXPECT_EQ(f->view->UserMacro(5), "five");
  // The macro text is also readable as a header field named USER5.
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("USER5")}), "five");
}

TEST_F(ScriptFunctionsTest, ListFunctionsAndTheirDetails) {
  auto f = Use();
  // Lists are read from the rules folder, with the list name plus ".lst" for patterns and ".wrd"
  // for words.
  hmtest::WriteFile(f->env.Rules("Phrases.lst"), "*pharmacy*\r\n*Cheap pills*\r\n");
  hmtest::WriteFile(f->env.Rules("Words.wrd"), "cheap order pharmacy\r\n");
  EXPECT_EQ(Call(MATCHESLISTITEM, {S("Phrases"), S("a cheap pills offer")}), kScriptTrue);
  EXPECT_EQ(Call(HEADERMATCHESLISTITEM, {S("Phrases")}), kScriptTrue);
  EXPECT_EQ(Call(BODYMATCHESLISTITEM, {S("Phrases")}), kScriptTrue);
  EXPECT_EQ(Call(COUNTHEADERPATTERNLISTHITS, {S("Phrases")}), 1);
  EXPECT_EQ(Call(COUNTBODYPATTERNLISTHITS, {S("Phrases")}), 1);
  EXPECT_EQ(Call(FINDWORDINSTRING, {S("Words"), S("place an ORDER")}), kScriptTrue);
  EXPECT_EQ(Call(FINDWORDINHEADER, {S("Words")}), kScriptTrue);
  EXPECT_EQ(Call(FINDWORDINBODY, {S("Words")}), kScriptTrue);
  EXPECT_EQ(Call(COUNTHEADERWORDLISTHITS, {S("Words")}), 1);
  // The body holds two words from the list, ORDER and PHARMACY.
  EXPECT_EQ(Call(COUNTBODYWORDLISTHITS, {S("Words")}), 2);
  // One line per hit in call order. FIND functions say "from list", COUNT functions say "from word
  // list", and pattern matches ignore case.
  const std::vector<std::string> expected = {
      "Pattern '*Cheap pills*' from list 'Phrases' matched 'a cheap pills offer'",
      "Pattern '*Cheap pills*' from list 'Phrases' matched header",
      "Pattern '*pharmacy*' from list 'Phrases' matched body",
      "Pattern '*Cheap pills*' from list 'Phrases' matched header",
      "Pattern '*pharmacy*' from list 'Phrases' matched body",
      "Found 'CHEAP' from list 'Words' in header",
      "Found 'ORDER' from list 'Words' in body",
      "Found 'CHEAP' from word list 'Words' in header",
      "Found 'ORDER' from word list 'Words' in body",
      "Found 'PHARMACY' from word list 'Words' in body",
  };
  EXPECT_EQ(gDetails, expected);

  gDetails.clear();
  for (ScriptFunction fn : {HEADERMATCHESLISTITEM, BODYMATCHESLISTITEM, COUNTHEADERPATTERNLISTHITS,
                            COUNTBODYPATTERNLISTHITS, FINDWORDINHEADER, FINDWORDINBODY, COUNTHEADERWORDLISTHITS,
                            COUNTBODYWORDLISTHITS}) {
    EXPECT_EQ(Call(fn, {S("No Such List")}), 0);
    // An unknown list or a name with a path in it gives 0 and adds no details, as the empty
    // gDetails below confirms.
    EXPECT_EQ(Call(fn, {S("../Phrases")}), 0);
  }
  EXPECT_EQ(Call(MATCHESLISTITEM, {S("No Such List"), S("x")}), kScriptFalse);
  EXPECT_TRUE(gDetails.empty());
}

// A missing text argument, or no message under check, gives false, 0 or
// no text.
TEST_F(ScriptFunctionsTest, MissingArgumentsAndNoMessage) {
  auto f = Use();
  hmtest::WriteFile(f->env.Rules("Phrases.lst"), "*\r\n");
  hmtest::WriteFile(f->env.Rules("Words.wrd"), "cheap\r\n");
  const ScriptFunction oneText[] = {HEADERFIELDEXISTS, WILDCARDMATCHHEADER, WILDCARDMATCHBODY, WILDCARDMATCHRAWBODY,
                                    HEADERMATCHESLISTITEM, BODYMATCHESLISTITEM, COUNTHEADERPATTERNLISTHITS,
                                    COUNTBODYPATTERNLISTHITS, FINDWORDINHEADER, FINDWORDINBODY,
                                    COUNTHEADERWORDLISTHITS, COUNTBODYWORDLISTHITS, COUNTHEADERWORDINSTANCES,
                                    COUNTBODYWORDINSTANCES, ISVALIDDATE, MAXWHITESPACERUN};
  // A null text slot gives 0 from each of these functions.
  for (ScriptFunction fn : oneText) EXPECT_EQ(Call(fn, {S(nullptr)}), 0);
  EXPECT_EQ(Call(MATCHESLISTITEM, {S("Phrases"), S(nullptr)}), 0);
  EXPECT_EQ(Call(MATCHESLISTITEM, {S(nullptr), S("x")}), 0);
  EXPECT_EQ(Call(FINDWORDINSTRING, {S("Words"), S(nullptr)}), 0);
  EXPECT_EQ(Call(FINDWORDINSTRING, {S(nullptr), S("cheap")}), 0);
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S(nullptr)}), std::nullopt);

  // The fixture f stays alive. Only the view is withdrawn, so each message function now answers as
  // if no message were under check.
  gView = nullptr;
  EXPECT_EQ(Call(HEADERFIELDEXISTS, {S("Subject")}), kScriptFalse);
  EXPECT_EQ(Call(HEADERFIELDVALUE, {S("Subject")}), std::nullopt);
  EXPECT_EQ(Call(GETHEADERFIELDCOUNT), 0);
  EXPECT_EQ(Call(GETHEADERFIELDNAME, {I(1)}), std::nullopt);
  EXPECT_EQ(Call(GETFIRSTADDRESS, {S("From")}), std::nullopt);
  EXPECT_EQ(Call(GETNEXTADDRESS), std::nullopt);
  EXPECT_EQ(Call(GETMSGSEGMENTCOUNT), 0);
  EXPECT_EQ(Call(SELECTMSGSEGMENT, {I(1)}), kScriptFalse);
  EXPECT_EQ(Call(MESSAGESIZE), 0);
  EXPECT_EQ(Call(MATCHESLISTITEM, {S("Phrases"), S("x")}), kScriptFalse);
  EXPECT_EQ(Call(FINDWORDINSTRING, {S("Words"), S("cheap")}), kScriptFalse);
  EXPECT_EQ(Call(COUNTBODYWORDLISTHITS, {S("Words")}), 0);
  // Runs with no message under check. The only requirement is that the call returns.
  Call(SETUSERMACRO, {I(1), S("x")});
  // The text tests need no message.
  EXPECT_EQ(Call(WILDCARDMATCH, {S("a"), S("a")}), kScriptTrue);
  FreeString(nullptr);
}

TEST_F(ScriptFunctionsTest, UnreadableSpoolFileAnswersAsForAMissingPart) {
  auto f = Use();
  // The view already exists when its spool file is removed. Every later read then answers as if
  // the part were absent, and the size is 0.
  std::remove(f->path.c_str());
  EXPECT_EQ(Call(HEADERFIELDEXISTS, {S("Subject")}), kScriptFalse);
  EXPECT_EQ(Call(GETHEADERFIELDVALUE, {I(1)}), std::nullopt);
  EXPECT_EQ(Call(GETMSGSEGMENTCOUNT), 0);
  EXPECT_EQ(Call(WILDCARDMATCHBODY, {S("*")}), kScriptFalse);
  EXPECT_EQ(Call(COUNTHEADERWORDINSTANCES, {S("FREE")}), 0);
  EXPECT_EQ(Call(MESSAGESIZE), 0);
}

}  // namespace
