// The message window's text: a message longer than the window shows is cut
// with a line that says so, and the text goes in by pieces that never split
// a UTF-8 character.
#include "messagetext.h"

#include <gtest/gtest.h>

#include "archivefilemessagesource.h"
#include "storedmessages.h"
#include "testsupport.h"

using namespace avwr;

TEST(MessageText, PiecesNeverSplitACharacter) {
  struct Row {
    std::string text;
    size_t from, piece, end;
  } rows[] = {
      {"abcdef", 0, 4, 4},
      {"abcdef", 4, 4, 6},
      {"ab\xC3\xA9" "cd", 0, 3, 2},      // é would be cut: the piece ends before it
      {"ab\xE2\x82\xAC" "cd", 0, 4, 2},  // € likewise
      {"\xE2\x82\xAC\xE2\x82\xAC", 0, 1, 3},  // one character longer than the piece: it goes whole
      {"abc", 3, 4, 3},
  };
  for (const Row& r : rows) EXPECT_EQ(PieceEnd(r.text, r.from, r.piece), r.end) << r.text;
}

TEST(MessageText, ALongMessageIsCutAtTheShownMost) {
  hmtest::TempDir dir;
  const std::string path = dir / "jq030101.txt";
  std::string body;
  while (body.size() < kMaxShownMessage + (1u << 20)) body += std::string(70, 'x') + "\r\n";
  hmtest::WriteFile(path, avwrtest::Stored("a@x", "big", body));
  ArchiveFileMessageSource day(path);
  day.Exists();
  day.Open();
  auto m = day.GetMessage(0);
  ASSERT_TRUE(m);
  std::string bytes;
  ASSERT_TRUE(ReadMessageText(day, *m, bytes));
  EXPECT_LT(bytes.size(), kMaxShownMessage + 100);
  EXPECT_NE(bytes.find("the rest of this message is not shown"), std::string::npos);
}
