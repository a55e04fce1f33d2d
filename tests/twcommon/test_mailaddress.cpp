// ParseAddress over a table of address header values: folded lines,
// lists, groups, no address and the length limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "eventlog.h"
#include "mailaddress.h"
#include "testsupport.h"

namespace {

std::string Parse(const std::string& value) {
  std::vector<char> buf(value.begin(), value.end());
  buf.push_back('\0');
  std::vector<char> before = buf;
  std::string address = "stale";
  ParseAddress(buf.data(), address);
  EXPECT_EQ(buf, before) << "value changed";
  return address;
}

struct Case {
  std::string value;
  std::string address;
};

const Case kCases[] = {
    {"John <j@x.org>", "j@x.org"},
    {"\"Smith, John\" <j@x.org>", "j@x.org"},
    {"=?iso-8859-1?q?J=E9r=F4me?= <jerome@x.fr>", "jerome@x.fr"},
    {"J\xc3\xa9r\xc3\xb4me <j@x.org>", "j@x.org"},
    {"<j@x.org>", "j@x.org"},
    {"<j@x.org", "j@x.org"},
    {"j@x.org", "j@x.org"},
    {"j@x.org (John)", "j@x.org"},
    {" \t j@x.org", "j@x.org"},
    {"j@x.org\r\n", "j@x.org"},
    // folded values: the continuation lines belong to the value
    {"John Smith\r\n <j@x.org>", "j@x.org"},
    {"John Smith\r\n\t<j@x.org>\r\nX-Other: <o@y.org>", "j@x.org"},
    // the next header does not
    {"John Smith\r\nTo: <o@y.org>", "John"},
    {"a@b.org\r\nTo: <o@y.org>", "a@b.org"},
    // lists and groups: the first address, or the group name
    {"a@b.org, c@d.org", "a@b.org"},
    {"a@b.org;c@d.org", "a@b.org"},
    {"Friends: a@b.org, c@d.org;", "Friends:"},
    {"undisclosed-recipients:;", "undisclosed-recipients:"},
    {"(comment) j@x.org", "(comment)"},
    // no address
    {"<>", ""},
    {"", ""},
    {"   ", ""},
    {"\r\n", ""},
    {"j\xc3\xa9@x.org", "j"},
    {"x\x01y@z", "x"},
    // long addresses stop at 158 characters
    {std::string(200, 'a') + "@x.org", std::string(158, 'a')},
    {"<" + std::string(157, 'b') + "@>", std::string(157, 'b') + "@"},
};

TEST(MailAddress, HeaderTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Parse(c.value), c.address);
  }
}

// A thread remembers the last value it parsed: the same value again (as
// every rule's prelude parses From) gives what parsing it afresh gives,
// whatever came before; so does a value too long to be remembered.
TEST(MailAddress, RepeatedValuesGiveTheSameAddress) {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({"Long <" + std::string(5000, 'c') + "@x.org>", std::string(158, 'c')});
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      EXPECT_EQ(Parse(c.value), c.address);
      EXPECT_EQ(Parse(c.value), c.address);
      EXPECT_EQ(Parse(c.value + "x"), Parse(c.value + "x"));
      EXPECT_EQ(Parse(c.value), c.address);
    }
    std::reverse(cases.begin(), cases.end());
  }
  std::string address = "stale";
  ParseAddress(nullptr, address);
  EXPECT_EQ(address, "");
  EXPECT_EQ(Parse(kCases[0].value), kCases[0].address);
}

TEST(MailAddress, NullValueGivesEmptyAddress) {
  std::string address = "stale";
  ParseAddress(nullptr, address);
  EXPECT_EQ(address, "");
}

TEST(MailAddress, DebugLineStaysOneLine) {
  hmtest::TempDir dir;
  CEventLog::Initialize(dir.path().c_str(), "test", "hm");
  unsigned long oldMask = CEventLog::GetLogging();
  CEventLog::SetLogging(oldMask | LOG_DEBUG);
  Parse("John\r\n <j@x.org>\r\nTo: <o@y.org>");
  CEventLog::SetLogging(oldMask);
  std::vector<std::string> lines = hmtest::ReadLines(CEventLog::FileNameFor(time(nullptr)));
  CEventLog::Uninitialize();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Parsing address, got j@x.org from John   <j@x.org>\r"), std::string::npos)
      << lines[0];
}

TEST(MailAddress, RepeatedValueWritesTheSameDebugLine) {
  hmtest::TempDir dir;
  CEventLog::Initialize(dir.path().c_str(), "test", "hm");
  unsigned long oldMask = CEventLog::GetLogging();
  CEventLog::SetLogging(oldMask | LOG_DEBUG);
  Parse("Other <o@y.org>");
  Parse("John\r\n <j@x.org>\r\nTo: <o@y.org>");
  Parse("John\r\n <j@x.org>\r\nTo: <o@y.org>");
  CEventLog::SetLogging(oldMask);
  std::vector<std::string> lines = hmtest::ReadLines(CEventLog::FileNameFor(time(nullptr)));
  CEventLog::Uninitialize();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("Parsing address, got j@x.org from John   <j@x.org>\r"), std::string::npos)
      << lines[1];
  // the same bytes after the time of day
  EXPECT_EQ(lines[2].substr(20), lines[1].substr(20));
}

}  // namespace
