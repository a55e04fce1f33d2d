// The shipped rules folder: every rule compiles, and each one flags a
// message that shows its trait and leaves an ordinary message alone.
// The script functions here are small test versions over a parsed
// message (headers, parts, lists from the rules folder), registered over
// the filter's table by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "filter_env.h"
#include "mailaddress.h"
#include "maildate.h"
#include "platform/textfmt.h"
#include "scriptfunctions.h"
#include "scriptfunctions_table.h"
#include "textcase.h"
#include "twscript.h"
#include "utilities.h"

namespace {

// ---- a small message view --------------------------------------------

struct Part {
  std::string header;  // raw, with CR LF line ends
  std::map<std::string, std::string> fields;  // upper-case name -> value (last wins)
  std::string body;
};

Part ParsePart(const std::string& raw) {
  Part part;
  // Finds the blank line that ends the header. With none, the whole text is header and the body is
  // empty. Example: "A: 1\r\n\r\nbody" gives end 4, header "A: 1\r\n" (end + 2 keeps the last
  // field's CR LF) and body "body" (end + 4).
  size_t end = raw.find("\r\n\r\n");
  part.header = raw.substr(0, end == std::string::npos ? raw.size() : end + 2);
  part.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::string name, value;
  std::istringstream lines(part.header);
  std::string line;
  // Stores the field being built under its upper-case name with the value trimmed, so a repeated
  // field overwrites the earlier one. Clearing the name stops a later flush from storing the same
  // field twice.
  auto flush = [&] {
    if (!name.empty()) part.fields[tw::UpperCopy(name)] = std::string(tw::TrimmedView(value));
    name.clear();
  };
  while (std::getline(lines, line)) {
    tw::ChompLine(line);
    // A line that starts with a blank or tab continues the current field and is joined to it with
    // one space. Before any field has started, the text is gathered but never stored, because
    // flush skips an empty name.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      value += " " + std::string(tw::TrimmedView(line));
      continue;
    }
    flush();
    size_t colon = line.find(':');
    // A line without a colon, such as the empty line that ends the header, closes the previous
    // field and starts none.
    if (colon == std::string::npos) continue;
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
  }
  flush();
  return part;
}

struct View {
  std::string raw;
  std::vector<Part> parts;  // part 1 is the whole message
  // Index into parts used by Selected and the field functions; 0 is the whole message.
  size_t selected = 0;
  // What is left of the address field read by GETFIRSTADDRESS, handed out one address at a time by
  // GETNEXTADDRESS.
  std::string cursor;
  bool spam = false, ok = false;
  int rating = 0;
  std::string details;
} gView;

void LoadMessage(const std::string& raw) {
  // Resets the whole view, so the selection, cursor, verdict, rating and details of one run never
  // reach the next.
  gView = View{};
  gView.raw = raw;
  gView.parts.push_back(ParsePart(raw));
  std::string type = gView.parts[0].fields["CONTENT-TYPE"];
  // The boundary is found case-insensitively but cut from the original value, so its case is kept;
  // 9 is the length of "BOUNDARY=".
  size_t b = tw::UpperCopy(type).find("BOUNDARY=");
  if (b == std::string::npos) return;
  std::string boundary = type.substr(b + 9);
  // A quoted boundary keeps the text up to the closing quote, so boundary="sep" gives sep. An
  // unquoted one takes the rest of the value.
  if (!boundary.empty() && boundary[0] == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
  std::string delimiter = "\r\n--" + boundary;
  // Each delimiter is CR LF, "--" and the boundary. The leading CR LF added here lets a delimiter
  // on the body's very first line match as well.
  const std::string& body = "\r\n" + gView.parts[0].body;
  for (size_t p = body.find(delimiter); p != std::string::npos;) {
    size_t start = body.find("\r\n", p + delimiter.size());
    // Each part begins after the line end that follows its delimiter. The loop stops at the
    // closing delimiter ("--" right after the boundary) or when no line end follows.
    if (start == std::string::npos || body.compare(p + delimiter.size(), 2, "--") == 0) break;
    size_t next = body.find(delimiter, start);
    // The part runs up to the next delimiter, whose leading CR LF is left out; a last part with no
    // delimiter after it takes the rest. The Multipart message yields a text part and an
    // attachment part, three parts in all.
    gView.parts.push_back(ParsePart(body.substr(start + 2, next == std::string::npos ? std::string::npos : next - start - 2)));
    p = next;
  }
}

const Part& Selected() { return gView.parts[gView.selected]; }

// ---- lists from the rules folder ---------------------------------------

std::string ReadList(const std::string& name, const char* userExt, const char* systemExt) {
  std::string path;
  // The user's list is used when its path is found and the file opens. Otherwise the system list
  // is read, and a name with no system path gives an empty list.
  if (ListFilePath(name, userExt, path)) {
    std::ifstream user(path);
    if (user) return std::string(std::istreambuf_iterator<char>(user), {});
  }
  if (!ListFilePath(name, systemExt, path)) return "";
  std::ifstream sys(path);
  return std::string(std::istreambuf_iterator<char>(sys), {});
}

std::vector<std::string> Patterns(const char* name) {
  std::vector<std::string> out;
  // Pattern lists use "lst" for the user's copy and "sls" for the system copy. Leading blanks and
  // tabs are stripped and blank lines dropped, so the "  *@friends.example" written in SetUp
  // becomes "*@friends.example".
  std::istringstream in(ReadList(name, "lst", "sls"));
  std::string line;
  while (std::getline(in, line)) {
    tw::ChompLine(line);
    size_t b = line.find_first_not_of(" \t");
    if (b != std::string::npos) out.push_back(line.substr(b));
  }
  return out;
}

std::set<std::string> Words(const std::string& text, const char* separators) {
  std::set<std::string> out;
  std::string word;
  // Adding the first separator at the end flushes the last word. Words are upper-cased so matching
  // ignores case, words over 40 characters are dropped, and the set counts a repeated word once:
  // "casino Casino jackpot" gives {CASINO, JACKPOT}.
  for (char c : text + separators[0]) {
    if (std::strchr(separators, c)) {
      if (!word.empty() && word.size() <= 40) out.insert(tw::UpperCopy(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

bool MatchesAny(const char* list, const std::string& text) {
  // True on the first pattern that wildcard-matches the whole text; an empty or missing list gives
  // false.
  for (const std::string& p : Patterns(list))
    if (tw::WildcardMatch(text, p.c_str())) return true;
  return false;
}

// ---- the test script functions -----------------------------------------

char* Text(int* length, const std::string* value) {
  *length = 0;
  // No value gives null with length 0. Otherwise the result is a malloc copy that includes the
  // terminator, while the length leaves it out; these blocks go back to the script engine, which
  // was registered with FreeString.
  if (!value) return nullptr;
  char* block = static_cast<char*>(std::malloc(value->size() + 1));
  std::memcpy(block, value->c_str(), value->size() + 1);
  *length = int(value->size());
  return block;
}

const std::string* Field(const char* name) {
  // The lookup is case-insensitive through upper-casing, within the selected part only. The
  // returned pointer stays valid until LoadMessage replaces the view.
  auto it = Selected().fields.find(tw::UpperCopy(name));
  return it == Selected().fields.end() ? nullptr : &it->second;
}

// Every parsed address is written here, so each call overwrites the last result; callers copy it
// through Text before the next parse.
std::string gAddress;

const std::string* NextAddress() {
  // One address from the cursor, up to the next comma outside quotes.
  bool quoted = false;
  size_t i = 0;
  for (; i < gView.cursor.size(); ++i) {
    if (gView.cursor[i] == '"') quoted = !quoted;
    // Cuts at the first comma outside double quotes, so a quoted display name holding a comma
    // stays whole. Example: cursor a@x, "B, C" <b@y> gives a@x and leaves "B, C" <b@y>.
    if (gView.cursor[i] == ',' && !quoted) break;
  }
  std::string one = gView.cursor.substr(0, i);
  // After the last address the cursor becomes empty, which ends GETNEXTADDRESS.
  gView.cursor = i < gView.cursor.size() ? std::string(tw::TrimmedView(gView.cursor.substr(i + 1))) : "";
  gAddress.clear();
  ParseAddress(one.data(), gAddress);
  // An address ParseAddress cannot read gives null, which reaches the script as empty text.
  return gAddress.empty() ? nullptr : &gAddress;
}

// The comma expressions set view state and return 0. Script truth across these functions is -1 for
// true and 0 for false.
int TestIsSpam(const ScriptArg*) { return gView.spam = true, 0; }
int TestIsOk(const ScriptArg*) { return gView.ok = true, 0; }
int TestGetRating(const ScriptArg*) { return gView.rating; }
int TestSetRating(const ScriptArg* a) { return gView.rating = a[0].i, 0; }
// Each detail becomes a tab, the text and a newline; DetailsNameTheReason expects exactly "\tNo
// Date header\n".
int TestDetails(const ScriptArg* a) { return gView.details += std::string("\t") + a[0].s + "\n", 0; }
int TestWildcard(const ScriptArg* a) { return tw::WildcardMatch(a[0].s, a[1].s) ? -1 : 0; }
char* TestParseAddress(int* length, const ScriptArg* a) {
  std::string text = a[0].s;
  gAddress.clear();
  ParseAddress(text.data(), gAddress);
  return Text(length, gAddress.empty() ? nullptr : &gAddress);
}
// A nonzero getdate result counts as a valid date.
int TestValidDate(const ScriptArg* a) { return getdate(a[0].s) != 0 ? -1 : 0; }
int TestWhitespaceRun(const ScriptArg* a) {
  int best = 0, run = 0;
  for (const char* p = a[0].s; *p; ++p) {
    // A non-whitespace character resets the run. "a   b" gives 3; the padded-subject case relies
    // on a long run.
    run = std::strchr(" \t\r\n\v\f", *p) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}
int TestFieldExists(const ScriptArg* a) { return Field(a[0].s) ? -1 : 0; }
char* TestFieldValue(int* length, const ScriptArg* a) { return Text(length, Field(a[0].s)); }
char* TestFirstAddress(int* length, const ScriptArg* a) {
  const std::string* value = Field(a[0].s);
  // A missing or empty field leaves the cursor empty and returns null without parsing.
  gView.cursor = value ? *value : "";
  return Text(length, gView.cursor.empty() ? nullptr : NextAddress());
}
char* TestNextAddress(int* length, const ScriptArg*) {
  return Text(length, gView.cursor.empty() ? nullptr : NextAddress());
}
// The count includes the whole message as part 1, so a plain message gives 1 and the Multipart
// message gives 3.
int TestSegmentCount(const ScriptArg*) { return int(gView.parts.size()); }
int TestSelectSegment(const ScriptArg* a) {
  // Segments are numbered from 1. An out-of-range number returns false and leaves the selection
  // unchanged.
  if (a[0].i < 1 || size_t(a[0].i) > gView.parts.size()) return 0;
  gView.selected = size_t(a[0].i - 1);
  return -1;
}
int TestMatchesList(const ScriptArg* a) { return MatchesAny(a[0].s, a[1].s) ? -1 : 0; }
int TestHeaderMatchesList(const ScriptArg* a) { return MatchesAny(a[0].s, Selected().header) ? -1 : 0; }
int TestBodyMatchesList(const ScriptArg* a) {
  // While the whole of a multipart message is selected, body lists are not checked; a single-part
  // message checks its whole body.
  return gView.parts.size() == 1 || gView.selected > 0 ? (MatchesAny(a[0].s, Selected().body) ? -1 : 0) : 0;
}
int TestFindWordInString(const ScriptArg* a) {
  // Word lists use "wrd" for the user's copy and "swd" for the system copy, split on whitespace.
  // Any word of the given text found in the list gives true.
  std::set<std::string> list = Words(ReadList(a[0].s, "wrd", "swd"), " \t\r\n");
  for (const std::string& w : Words(a[1].s, " \t\r\n"))
    if (list.count(w)) return -1;
  return 0;
}
int TestCountBodyWords(const ScriptArg* a) {
  std::set<std::string> list = Words(ReadList(a[0].s, "wrd", "swd"), " \t\r\n");
  int hits = 0;
  // Body words are also split on punctuation and counted once each: "casino jackpot lottery" gives
  // 3 hits whatever the repeats.
  for (const std::string& w : Words(Selected().body, " \t\r\n.,;:!?\"'()<>"))
    if (list.count(w)) ++hits;
  return hits;
}
int TestIsInfected(const ScriptArg*) {
  // The raw text is searched, so the marker is found in any header or part.
  return gView.raw.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") != std::string::npos ? -1 : 0;
}

// Keys match the filter table's names exactly, so they are written in upper case. Names with no
// entry in the table are never registered.
const std::map<std::string, ScriptFunction> kTestFunctions = {
    {"ISSPAM", &TestIsSpam},
    {"ISOK", &TestIsOk},
    {"GETRULERATING", &TestGetRating},
    {"SETRULERATING", &TestSetRating},
    {"ADDDECISIONDETAILS", &TestDetails},
    {"WILDCARDMATCH", &TestWildcard},
    {"ISVALIDDATE", &TestValidDate},
    {"MAXWHITESPACERUN", &TestWhitespaceRun},
    {"HEADERFIELDEXISTS", &TestFieldExists},
    {"GETMSGSEGMENTCOUNT", &TestSegmentCount},
    {"SELECTMSGSEGMENT", &TestSelectSegment},
    {"MATCHESLISTITEM", &TestMatchesList},
    {"HEADERMATCHESLISTITEM", &TestHeaderMatchesList},
    {"BODYMATCHESLISTITEM", &TestBodyMatchesList},
    {"FINDWORDINSTRING", &TestFindWordInString},
    {"COUNTBODYWORDLISTHITS", &TestCountBodyWords},
    {"ISINFECTED", &TestIsInfected},
};
const std::map<std::string, ScriptTextFunction> kTestTextFunctions = {
    {"PARSEADDRESS", &TestParseAddress},
    {"HEADERFIELDVALUE", &TestFieldValue},
    {"GETFIRSTADDRESS", &TestFirstAddress},
    {"GETNEXTADDRESS", &TestNextAddress},
};

// The filter's table with the test versions put in by name, so the kinds
// and argument types the rules compile against are the real ones.
bool RegisterTestFunctions() {
  // Static, so the storage passed as table.data() lives on after the call; assign refills it from
  // the filter's table in each SetUp.
  static std::vector<ScriptFunctionInfo> table;
  table.assign(ScriptFunctionTable().begin(), ScriptFunctionTable().end());
  for (ScriptFunctionInfo& f : table) {
    // Entries named in neither map keep the filter's own functions.
    if (auto it = kTestFunctions.find(f.name); it != kTestFunctions.end()) f.function = it->second;
    if (auto it = kTestTextFunctions.find(f.name); it != kTestTextFunctions.end()) f.textFunction = it->second;
  }
  return RegisterScriptFunctions(table.data(), int(table.size()), &FreeString);
}

// ---- messages -----------------------------------------------------------

const char* const kBaseFields[][2] = {
    {"From", "Alice Example <alice@example.org>"},
    {"To", "Bob Example <bob@example.net>"},
    {"Date", "Tue, 05 Mar 2024 10:00:00 +0000"},
    {"Message-Id", "<20240305100000.1234@example.org>"},
    {"Subject", "Minutes of the Tuesday meeting"},
    {"Content-Type", "text/plain; charset=us-ascii"},
};
const char kBaseBody[] = "Hello Bob,\r\nhere are the minutes of the meeting.\r\nAlice\r\n";

struct Edit {
  const char* field;
  const char* value;  // null drops the field
};

// The ordinary message with fields replaced, dropped or added.
std::string Message(std::vector<Edit> edits = {}, std::string body = kBaseBody) {
  // Fields start from the base set in its order. An edit matches a name case-insensitively: null
  // removes the field, a known name is replaced in place, and a new name is added at the end.
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& f : kBaseFields) fields.emplace_back(f[0], f[1]);
  for (const Edit& e : edits) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return tw::UpperCopy(f.first) == tw::UpperCopy(e.field); });
    if (!e.value) {
      if (it != fields.end()) fields.erase(it);
    } else if (it != fields.end()) {
      it->second = e.value;
    } else {
      fields.emplace_back(e.field, e.value);
    }
  }
  std::string raw;
  for (auto& [name, value] : fields) raw += name + ": " + value + "\r\n";
  // CR LF after each field, then a blank line, then the body.
  return raw + "\r\n" + body;
}

std::string Multipart(const char* attachmentName) {
  // The Content-Type edit replaces the base text/plain value, so LoadMessage sees the boundary
  // "sep".
  return Message({{"Content-Type", "multipart/mixed; boundary=\"sep\""}},
                 "--sep\r\nContent-Type: text/plain\r\n\r\nThe file you asked for.\r\n"
                 "--sep\r\nContent-Type: application/octet-stream; name=\"" +
                     std::string(attachmentName) +
                     "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n--sep--\r\n");
}

std::string ManyRecipients(int n) {
  std::string to;
  for (int i = 0; i < n; ++i) to += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@example.net";
  return to;
}

enum class Verdict { None, Spam, Ok };

// The flagged message must give the verdict and the clean one must give None. The verdict defaults
// to Spam; only the personal-addresses case expects Ok.
struct Case {
  const char* rule;
  std::string flagged;
  std::string clean;
  Verdict verdict = Verdict::Spam;
};

std::vector<Case> Cases() {
  // Twenty and three addresses make the flagged and the clean message of the many-recipients case.
  const std::string many = ManyRecipients(20), few = ManyRecipients(3);
  return {
      {"My Personal Addresses", Message({{"From", "Pal <pal@friends.example>"}}), Message(), Verdict::Ok},
      {"Missing Date", Message({{"Date", nullptr}}), Message()},
      {"Invalid Date", Message({{"Date", "sometime next week"}}), Message()},
      {"Missing Message-Id", Message({{"Message-Id", nullptr}}), Message()},
      {"Odd Message-Id", Message({{"Message-Id", "1234567"}}), Message()},
      {"Missing sender", Message({{"From", nullptr}}), Message()},
      {"Sender address without domain", Message({{"From", "Deals <deals@localhost>"}}), Message()},
      {"No recipient headers", Message({{"To", nullptr}}), Message({{"To", nullptr}, {"Cc", "bob@example.net"}})},
      {"Undisclosed recipients", Message({{"To", "undisclosed-recipients:;"}}), Message()},
      {"Many recipients", Message({{"To", many.c_str()}}), Message({{"To", few.c_str()}})},
      {"Subject in capitals", Message({{"Subject", "BUY NOW AND SAVE BIG"}}), Message({{"Subject", "Re: IBM 2024"}})},
      {"Exclamation marks in subject", Message({{"Subject", "Great news!!! Open now"}}),
       Message({{"Subject", "We won! See you Friday"}})},
      {"Subject padded with blanks", Message({{"Subject", "Your order            #88231"}}), Message()},
      {"Fake reply", Message({{"Subject", "Re: your invoice"}}),
       Message({{"Subject", "Re: minutes"}, {"In-Reply-To", "<1@example.net>"}})},
      {"Spam subject words", Message({{"Subject", "Cheap rolex for you"}}), Message()},
      {"Spam subject phrases", Message({{"Subject", "Visit our online pharmacy today"}}), Message()},
      {"Known spam headers", Message({{"X-Mailer", "Mass Mail Pro 5.1"}}), Message({{"X-Mailer", "Mutt 2.2"}})},
      {"HTML only message", Message({{"Content-Type", "text/html; charset=utf-8"}}), Message()},
      {"Spam message phrases",
       Message({}, "Dear customer,\r\nthis is not spam: you signed up for it.\r\n"), Message()},
      {"Spam body words", Message({}, "Win the casino jackpot and the lottery tonight.\r\n"),
       Message({}, "The casino on the corner closed.\r\n")},
      {"Dangerous attachment", Multipart("invoice.pdf.exe"), Multipart("minutes.pdf")},
      {"Infected message",
       Message({}, "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*\r\n"), Message()},
  };
}

class ShippedRules : public ::testing::Test {
 protected:
  FilterEnv env;

  void SetUp() override {
    ProgramFolder = HM_SOURCE_DIR;  // its "rules" folder is the one we ship
    ASSERT_TRUE(RegisterTestFunctions());
    PrepareDataFolder();
    // Leading blanks in the personal list check that Patterns strips them.
    hmtest::WriteFile(env.Rules("My Personal Addresses.lst"), "  *@friends.example\r\n");
  }

  Verdict Run(const std::string& rule, const std::string& message) {
    auto it = RuleScripts.find(rule);
    if (it == RuleScripts.end()) {
      ADD_FAILURE() << "no compiled rule " << rule;
      return Verdict::None;
    }
    LoadMessage(message);
    // The rating starts from the rule's weight, looked up by upper-case name, so SETRULERATING and
    // GETRULERATING work from it.
    gView.rating = int(RuleWeights[tw::UpperCopy(rule)]);
    ResetScript(it->second);
    RunScript(it->second);
    const char* error = nullptr;
    int line = 0;
    EXPECT_FALSE(GetError(it->second, &error, &line, nullptr, nullptr)) << error << " at line " << line;
    // Ok wins when a rule sets both flags.
    return gView.ok ? Verdict::Ok : gView.spam ? Verdict::Spam : Verdict::None;
  }
};

TEST_F(ShippedRules, EveryRuleCompiles) {
  EXPECT_GE(RuleNames.size(), 20u);
  EXPECT_EQ(RuleScripts.size(), RuleNames.size());
  EXPECT_EQ(env.Log().find("not initialised"), std::string::npos) << env.Log();
  EXPECT_EQ(env.Log().find("Unable to open"), std::string::npos) << env.Log();
  // Rules are kept in the same order as their names.
  EXPECT_EQ(RuleOrder, RuleNames);
}

TEST_F(ShippedRules, EveryRuleIsCovered) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(c.rule);
  // A rule with no case in Cases is reported by name.
  for (const std::string& name : RuleNames) EXPECT_TRUE(covered.count(name)) << "no case for rule " << name;
}

TEST_F(ShippedRules, EachRuleFlagsItsTraitOnly) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(Run(c.rule, c.flagged), c.verdict);
    EXPECT_EQ(Run(c.rule, c.clean), Verdict::None);
  }
}

TEST_F(ShippedRules, OrdinaryMessagePassesEveryRule) {
  for (const std::string& name : RuleNames) EXPECT_EQ(Run(name, Message()), Verdict::None) << name;
}

TEST_F(ShippedRules, SpamBodyWordsRatingGrowsWithHits) {
  // The test expects a rating of 40 for three listed words and 100 for eight.
  EXPECT_EQ(Run("Spam body words", Message({}, "casino jackpot lottery\r\n")), Verdict::Spam);
  EXPECT_EQ(gView.rating, 40);
  EXPECT_EQ(Run("Spam body words", Message({}, "casino jackpot lottery poker rolex replica viagra xanax\r\n")),
            Verdict::Spam);
  EXPECT_EQ(gView.rating, 100);
}

TEST_F(ShippedRules, DetailsNameTheReason) {
  Run("Missing Date", Message({{"Date", nullptr}}));
  EXPECT_EQ(gView.details, "\tNo Date header\n");
}

}  // namespace
