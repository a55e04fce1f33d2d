// MessageScanner: where the messages of a day file begin and end, however
// the bytes come in, and the header values each shows.
#include "dayfilescan.h"

#include <gtest/gtest.h>

#include <vector>

#include "storedmessages.h"

using namespace avwr;

using avwrtest::Stored;

namespace {

// Feeds the bytes to a MessageScanner in pieces of `piece` bytes and collects every message its
// callback reports. A `piece` of 0 means one Feed of the whole string. An empty string gets 1
// instead, so the step is never zero; no Feed happens then, only Finish.
std::vector<ScannedMessage> Scan(const std::string& bytes, size_t piece = 0) {
  std::vector<ScannedMessage> out;
  // The callback copies each message into `out`, which is declared first and so outlives the
  // scanner.
  MessageScanner scanner([&](const ScannedMessage& m) { out.push_back(m); });
  if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
  // The last piece may be shorter. For example, 10 bytes at piece 4 give Feeds of 4, 4 and 2
  // bytes.
  for (size_t at = 0; at < bytes.size(); at += piece)
    scanner.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
  // Finish comes after the last Feed. Rows such as the 15-byte "From: a\r\n\r\nbody" still expect
  // their unterminated tail to come out as a message.
  scanner.Finish();
  return out;
}

// One case of the table: the bytes fed in and the messages expected from them, in order.
struct ScanRow {
  const char* what;
  std::string bytes;
  // Offsets are not listed because they must be the running sum of the lengths before.
  std::vector<std::pair<uint64_t, bool>> messages;  // length, terminated
};

}  // namespace

TEST(MessageScan, FindsEveryMessageInPiecesOfAnySize) {
  const std::string a = Stored("a@x", "one"), b = Stored("b@x", "two");
  const std::string fromLine = Stored("c@x", "three", "Hi\r\nFrom someone else\r\n>From quoted");
  // In the "." row, the second message is ".\r\nX\r\n.\r\n", which is 3 + 3 + 3 = 9 bytes. Its
  // leading "." line is its first line, not a terminator.
  const std::vector<ScanRow> rows = {
      {"an empty file has none", "", {}},
      {"a file without a terminator is one message", "From: a\r\n\r\nbody", {{15, false}}},
      {"two messages", a + b, {{a.size(), true}, {b.size(), true}}},
      {"a \"From \" line inside a body stays in its message", fromLine + a, {{fromLine.size(), true}, {a.size(), true}}},
      {"a message cut in the middle is the last one", a + b.substr(0, 30), {{a.size(), true}, {30, false}}},
      {"a first line \".\" after a terminator does not end its message", a + ".\r\nX\r\n.\r\n",
       {{a.size(), true}, {9, true}}},
      {"an empty header line before the \".\" line ends the message", "\r\n.\r\n", {{5, true}}},
  };
  for (const ScanRow& row : rows) {
    // Piece sizes 1 to 4 and 7 put a piece boundary at every position of "\r\n.\r\n", so a
    // terminator split across Feeds must still be found.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{7}}) {
      std::vector<ScannedMessage> found = Scan(row.bytes, piece);
      ASSERT_EQ(found.size(), row.messages.size()) << row.what << " piece " << piece;
      // Messages must be contiguous with no gaps: the first starts at 0 and the next at the sum of
      // the lengths before it.
      uint64_t offset = 0;
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].offset, offset) << row.what;
        EXPECT_EQ(found[i].length, row.messages[i].first) << row.what << " piece " << piece;
        EXPECT_EQ(found[i].terminated, row.messages[i].second) << row.what;
        offset += found[i].length;
      }
    }
  }
}

TEST(MessageScan, HeaderValues) {
  struct Row {
    const char* what;
    std::string headers;
    HeaderFields want;
    bool ended;
  };
  // The parsed date is seconds since the Unix epoch, so 2003-01-01 10:00:00 UTC gives 1041415200.
  // A date that fails to parse stays 0.
  const std::vector<Row> rows = {
      {"the four values, trimmed", "From:  a@x  \r\nTo: b@x\r\nSubject:\thi there \r\n\r\n", {"a@x", "b@x", "hi there", 0},
       true},
      {"names in any case", "FROM: a\r\nsubject: s\r\nto: t\r\n\r\n", {"a", "t", "s", 0}, true},
      {"no blank after the colon keeps the first character", "From:a@x\r\n\r\n", {"a@x", "", "", 0}, true},
      {"a later line of the same name wins", "Subject: one\r\nSubject: two\r\n\r\n", {"", "", "two", 0}, true},
      {"continuation lines are not joined", "Subject: one\r\n two\r\n\r\n", {"", "", "one", 0}, true},
      {"lines ended by LF alone", "From: a\nSubject: s\n\n", {"a", "", "s", 0}, true},
      {"a date that parses", "Date: Wed, 01 Jan 2003 10:00:00 +0000\r\n\r\n", {"", "", "", 1041415200}, true},
      {"a date that does not parse is none", "Date: sometime soon\r\n\r\n", {"", "", "", 0}, true},
      {"no empty line: the header block never ends", "From: a\r\nSubject: s\r\n", {"a", "", "s", 0}, false},
      {"\"Fromage:\" is no From line", "Fromage: cheese\r\n\r\n", {"", "", "", 0}, true},
  };
  for (const Row& row : rows) {
    // A body and a "." line are appended, so every row is exactly one terminated message. Pieces
    // of 3 bytes split header names and CRLFs across Feeds.
    std::vector<ScannedMessage> found = Scan(row.headers + "body\r\n.\r\n", 3);
    ASSERT_EQ(found.size(), 1u) << row.what;
    EXPECT_EQ(found[0].fields, row.want) << row.what;
    EXPECT_EQ(found[0].headersEnded, row.ended) << row.what;
  }
}

TEST(MessageScan, LongHeaderValuesAreCut) {
  // The 5000-character subject is cut to kMaxHeaderValue. The header block still ends, so the cut
  // does not stop the scan of the rest.
  const std::string subject(5000, 'S');
  std::vector<ScannedMessage> found = Scan(Stored("a@x", subject), 100);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].fields.subject.size(), kMaxHeaderValue);
  EXPECT_TRUE(found[0].headersEnded);
}

TEST(MessageScan, HundredThousandMessages) {
  std::string bytes;
  // Each message is 9 + 2 + 3 + 3 = 17 bytes. With 4096-byte pieces, many messages straddle two
  // Feeds.
  for (int i = 0; i < 100000; ++i) bytes += "From: x\r\n\r\nb\r\n.\r\n";
  EXPECT_EQ(Scan(bytes, 4096).size(), 100000u);
}
