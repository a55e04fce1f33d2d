// The rewrites of "user.jqr": append, copy, delete, rename and a new body,
// each compared byte for byte; damaged files (no "#endrule", a name
// without its closing quote, LF or CR LF lines, a megabyte of text); the
// escaped names; a write that fails leaves the file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <string>

#include "rulefiles.h"
#include "testsupport.h"
#include "userrulefile.h"

namespace {

using hmtest::ReadFile;
using hmtest::WriteFile;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class UserRuleFileTest : public ::testing::Test {
 protected:
  std::string User() { return dir / "user.jqr"; }
  std::string System() { return dir / "system.jqr"; }
  hmtest::TempDir dir;
};

TEST(EscapeName, EscapesQuotePercentAndSlashOnlyAndRoundTrips) {
  struct Case {
    const char* name;
    const char* escaped;
  };
  const Case cases[] = {
      {"a/b", "a%2fb"},
      {"100% \"sure\"", "100%25 %22sure%22"},
      {"plain <New user rule #1>", "plain <New user rule #1>"},
      {"x//%%", "x%2f%2f%25%25"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeName(c.name), c.escaped) << c.name;
    EXPECT_EQ(UnescapeName(EscapeName(c.name)), c.name) << c.name;
  }
}

// Each rewrite of one starting file, and the bytes it must leave.
TEST_F(UserRuleFileTest, RewritesKeepEveryLineOutsideTheRule) {
  const std::string start =
      "comment line\n"
      "#rule \"A\" 70\r\n"
      "if x then\r\n"
      "  IsSpam()\r\n"
      "endif\r\n"
      "#endrule\r\n"
      "between\n"
      "#RULE \"B/C\"\n"
      "b\n"
      "#ENDRULE trailing\n"
      "tail without end";
  struct Case {
    const char* what;
    std::function<RuleFileResult(UserRuleFile&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"append", [](UserRuleFile& f) { return f.Append("New/1"); },
       start + "\r\n\r\n#rule \"New%2f1\"\r\n\r\n#endrule\r\n"},
      {"copy", [this](UserRuleFile& f) { return f.CopyFrom(User(), "A", "A - Copy #1"); },
       start + "\r\n#rule \"A - Copy #1\"\r\nif x then\r\n  IsSpam()\r\nendif\r\n#endrule\r\n"},
      {"delete A", [](UserRuleFile& f) { return f.Delete("A"); },
       "comment line\nbetween\n#RULE \"B/C\"\nb\n#ENDRULE trailing\ntail without end"},
      {"delete B/C", [](UserRuleFile& f) { return f.Delete("B/C"); },
       "comment line\n#rule \"A\" 70\r\nif x then\r\n  IsSpam()\r\nendif\r\n#endrule\r\nbetween\ntail without end"},
      {"rename keeps the weight and line end", [](UserRuleFile& f) { return f.Rename("A", "Z\"q\""); },
       "comment line\n#rule \"Z%22q%22\" 70\r\nif x then\r\n  IsSpam()\r\nendif\r\n#endrule\r\nbetween\n"
       "#RULE \"B/C\"\nb\n#ENDRULE trailing\ntail without end"},
      {"new body", [](UserRuleFile& f) { return f.ReplaceBody("B/C", "IsOK()"); },
       "comment line\n#rule \"A\" 70\r\nif x then\r\n  IsSpam()\r\nendif\r\n#endrule\r\nbetween\n"
       "#RULE \"B/C\"\nIsOK()\r\n#ENDRULE trailing\ntail without end"},
      {"empty body", [](UserRuleFile& f) { return f.ReplaceBody("A", ""); },
       "comment line\n#rule \"A\" 70\r\n#endrule\r\nbetween\n#RULE \"B/C\"\nb\n#ENDRULE trailing\ntail without end"},
  };
  for (const Case& c : cases) {
    WriteFile(User(), start);
    UserRuleFile file(dir.path());
    EXPECT_EQ(c.change(file), RuleFileResult::Done) << c.what;
    EXPECT_EQ(ReadFile(User()), c.expected) << c.what;
    EXPECT_FALSE(Exists(file.WorkPath())) << c.what;
  }
}

// A file that begins with a UTF-8 byte-order mark: its first rule is found
// as the filter finds it, and every rewrite keeps the mark.
TEST_F(UserRuleFileTest, ByteOrderMarkBeforeTheFirstRule) {
  const std::string mark = "\xEF\xBB\xBF";
  const std::string start = mark + "#rule \"A\" 70\r\nx\r\n#endrule\r\n#rule \"B\"\r\ny\r\n#endrule\r\n";
  struct Case {
    const char* what;
    std::function<RuleFileResult(UserRuleFile&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"rename the first rule", [](UserRuleFile& f) { return f.Rename("A", "Z"); },
       mark + "#rule \"Z\" 70\r\nx\r\n#endrule\r\n#rule \"B\"\r\ny\r\n#endrule\r\n"},
      {"delete the first rule", [](UserRuleFile& f) { return f.Delete("A"); },
       mark + "#rule \"B\"\r\ny\r\n#endrule\r\n"},
      {"new body of the first rule", [](UserRuleFile& f) { return f.ReplaceBody("A", "z"); },
       mark + "#rule \"A\" 70\r\nz\r\n#endrule\r\n#rule \"B\"\r\ny\r\n#endrule\r\n"},
      {"new body of the second rule", [](UserRuleFile& f) { return f.ReplaceBody("B", "z"); },
       mark + "#rule \"A\" 70\r\nx\r\n#endrule\r\n#rule \"B\"\r\nz\r\n#endrule\r\n"},
      {"copy of the first rule", [this](UserRuleFile& f) { return f.CopyFrom(User(), "A", "C"); },
       start + "#rule \"C\"\r\nx\r\n#endrule\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(User(), start);
    UserRuleFile file(dir.path());
    EXPECT_EQ(c.change(file), RuleFileResult::Done) << c.what;
    EXPECT_EQ(ReadFile(User()), c.expected) << c.what;
  }
  WriteFile(User(), start);
  std::string body;
  EXPECT_TRUE(ReadRuleBody(User(), "A", body));
  EXPECT_EQ(body, "x\r\n");
}

TEST_F(UserRuleFileTest, MissingRuleOrFileChangesNothing) {
  const std::string start = "#rule \"A\"\nx\n#endrule\n";
  WriteFile(User(), start);
  UserRuleFile file(dir.path());
  EXPECT_EQ(file.Delete("a"), RuleFileResult::NotFound);  // names compare exactly
  EXPECT_EQ(file.Rename("B", "C"), RuleFileResult::NotFound);
  EXPECT_EQ(file.ReplaceBody("B", "y"), RuleFileResult::NotFound);
  EXPECT_EQ(file.CopyFrom(System(), "A", "A2"), RuleFileResult::ReadFailed);
  EXPECT_EQ(ReadFile(User()), start);
  std::remove(User().c_str());
  EXPECT_EQ(file.Delete("A"), RuleFileResult::ReadFailed);
  EXPECT_EQ(file.Append("N"), RuleFileResult::Done);  // append makes the file
  EXPECT_EQ(ReadFile(User()), "\r\n#rule \"N\"\r\n\r\n#endrule\r\n");
}

TEST_F(UserRuleFileTest, CopyFromTheSystemFileTakesTheBodyWithoutTheWeight) {
  WriteFile(System(), "#rule \"Spam\" 80\r\nIsSpam()\r\n#endrule\r\n");
  WriteFile(User(), "#rule \"Mine\"\r\n#endrule");  // no final line end
  UserRuleFile file(dir.path());
  ASSERT_EQ(file.CopyFrom(System(), "Spam", "Spam - Copy #1"), RuleFileResult::Done);
  EXPECT_EQ(ReadFile(User()),
            "#rule \"Mine\"\r\n#endrule\r\n#rule \"Spam - Copy #1\"\r\nIsSpam()\r\n#endrule\r\n");
}

// A rule without "#endrule" ends at the next "#rule" line: the rules that
// follow are not swallowed, and a new body gives it its "#endrule".
TEST_F(UserRuleFileTest, MissingEndruleEndsAtTheNextRule) {
  WriteFile(User(), "#rule \"A\"\nold\n#rule \"B\"\nb\n#endrule\n");
  std::string body;
  ASSERT_TRUE(ReadRuleBody(User(), "A", body));
  EXPECT_EQ(body, "old\n");
  ASSERT_TRUE(ReadRuleBody(User(), "B", body));
  EXPECT_EQ(body, "b\n");
  UserRuleFile file(dir.path());
  ASSERT_EQ(file.ReplaceBody("A", "new\r\n"), RuleFileResult::Done);
  EXPECT_EQ(ReadFile(User()), "#rule \"A\"\nnew\r\n#endrule\r\n#rule \"B\"\nb\n#endrule\n");
  WriteFile(User(), "#rule \"A\"\nold\n#rule \"B\"\nb\n#endrule\n");
  ASSERT_EQ(file.Delete("A"), RuleFileResult::Done);
  EXPECT_EQ(ReadFile(User()), "#rule \"B\"\nb\n#endrule\n");
}

// A name without its closing quote runs to the line's end (as the filter
// reads it); renaming it writes a whole line.
TEST_F(UserRuleFileTest, NameWithoutClosingQuote) {
  WriteFile(User(), "#rule \"Open name\r\nx\r\n#endrule\r\n");
  std::string body;
  ASSERT_TRUE(ReadRuleBody(User(), "Open name", body));
  EXPECT_EQ(body, "x\r\n");
  UserRuleFile file(dir.path());
  ASSERT_EQ(file.Rename("Open name", "Closed"), RuleFileResult::Done);
  EXPECT_EQ(ReadFile(User()), "#rule \"Closed\"\r\nx\r\n#endrule\r\n");
}

TEST_F(UserRuleFileTest, AMegabyteOfTextKeepsTheRulesThatFollow) {
  std::string big = "#rule \"Big\"\r\n";
  while (big.size() < (1u << 20)) big += "// " + std::string(1000, 'x') + "\r\n";
  big += "#endrule\r\n#rule \"After\"\r\nIsSpam()\r\n#endrule\r\n";
  WriteFile(User(), big);
  std::string body;
  ASSERT_TRUE(ReadRuleBody(User(), "After", body));
  EXPECT_EQ(body, "IsSpam()\r\n");
  UserRuleFile file(dir.path());
  ASSERT_EQ(file.ReplaceBody("After", "IsOK()\r\n"), RuleFileResult::Done);
  std::string expected = big;
  expected.replace(expected.rfind("IsSpam()"), 8, "IsOK()");
  EXPECT_EQ(ReadFile(User()), expected);
}

// The work file cannot be made (a folder stands in its place): every
// change reports it and the file stays as it was.
TEST_F(UserRuleFileTest, AFailedWriteLeavesTheFileAndSaysSo) {
  const std::string start = "#rule \"A\"\r\nx\r\n#endrule\r\n";
  WriteFile(User(), start);
  UserRuleFile file(dir.path());
  ASSERT_EQ(mkdir(file.WorkPath().c_str(), 0700), 0);
  EXPECT_EQ(file.Append("B"), RuleFileResult::WriteFailed);
  EXPECT_EQ(file.CopyFrom(User(), "A", "C"), RuleFileResult::WriteFailed);
  EXPECT_EQ(file.Rename("A", "D"), RuleFileResult::WriteFailed);
  EXPECT_EQ(file.ReplaceBody("A", "y"), RuleFileResult::WriteFailed);
  EXPECT_EQ(file.Delete("A"), RuleFileResult::WriteFailed);
  EXPECT_NE(file.lastError().find("user.jqr_temp"), std::string::npos) << file.lastError();
  EXPECT_EQ(ReadFile(User()), start);
}

}  // namespace
