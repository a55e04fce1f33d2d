// SelectionText: the selected rows as the view shows them (control bytes,
// tabs, UTF-8 and Latin-1 rows, a row longer than a read chunk), from and
// to a column, through a filter, sized beforehand (no string that grows
// by doubling), and Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selectiontext.h"
#include "shownlogfile.h"
#include "testsupport.h"

namespace {

// The lines as a day file, shown through filter.
struct Shown : ShownLogFile {
  using ShownLogFile::ShownLogFile;
  std::string Copy(TextPosition from, TextPosition to) {
    WorkProgress progress;
    CopyText out;
    EXPECT_TRUE(SelectionText(log, from, to, out, progress));
    return std::string(out.data(), out.size());
  }
};

}  // namespace

TEST(SelectionText, ShownText) {
  struct Row {
    const char* what;
    std::string bytes, shown;
  };
  const Row rows[] = {
      {"plain", "abc", "abc"},
      {"tab and control bytes", std::string("a\tb\x01\x7f", 5) + std::string(1, '\0'), "a b.\x7f."},
      {"UTF-8 kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"Latin-1 made UTF-8", "caf\xE9", "caf\xC3\xA9"},
      {"overlong form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"cut UTF-8 is not UTF-8", "\xE2\x82", "\xC3\xA2\xC2\x82"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CopyText out = "x";
    AppendShownText(r.bytes, out);
    EXPECT_EQ(std::string(out.data(), out.size()), "x" + r.shown);
  }
}

TEST(SelectionText, RowsFromAndToAColumn) {
  const std::string longLine = std::string(LogFile::kReadChunk + 100, 'L') + "END";
  Shown shown({"alpha one", "be\tta", "caf\xC3\xA9 ok", longLine, "last"});
  struct Row {
    const char* what;
    TextPosition from, to;
    std::string text;
  };
  const Row rows[] = {
      {"within a row", {0, 2}, {0, 5}, "pha"},
      {"over rows", {0, 6}, {2, 3}, "one\r\nbe ta\r\ncaf"},
      {"a column counts characters", {2, 3}, {2, 5}, "\xC3\xA9 "},
      {"to the start of a row", {1, 0}, {2, 0}, "be ta\r\n"},
      {"a long row whole", {2, 5}, {4, 4}, "ok\r\n" + longLine + "\r\nlast"},
      {"past the row's end", {4, 2}, {4, 99}, "st"},
      {"past the last row", {4, 0}, {9, 9}, "last"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string got = shown.Copy(r.from, r.to);
    EXPECT_TRUE(got == r.text) << got.size() << " bytes: " << got.substr(0, 80);
  }
}

TEST(SelectionText, OnlyTheRowsTheFilterShows) {
  const std::string i = "session  I 12:00:00 0000001a ", e = "session  E 12:00:00 0000001a ";
  Shown shown({i + "one key", e + "two", i + "three key", e + "four key"}, EventFilter(kAllTypeFlags, "key"));
  ASSERT_EQ(shown.log.RowCount(), 3u);
  EXPECT_EQ(shown.Copy({0, 0}, {2, 99}), i + "one key\r\n" + i + "three key\r\n" + e + "four key");
}

// The text is built in a string sized for it at the start: never more
// than the rows' bytes and a line end each.
TEST(SelectionText, SizedBeforehand) {
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (int n = 0; n < 200000; ++n) {
    lines.push_back("session  I 12:00:00 0000001a line " + std::to_string(n));
    bytes += lines.back().size() + 2;
  }
  Shown shown(lines);
  WorkProgress progress;
  CopyText out;
  ASSERT_TRUE(SelectionText(shown.log, {0, 0}, {lines.size() - 1, 999}, out, progress));
  EXPECT_EQ(out.size(), bytes - 2);
  EXPECT_LE(out.capacity(), bytes + lines.size());
  // Held in whole huge pages: the block starts on a 2 MB boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data()) % (2 << 20), 0u);
  EXPECT_EQ(progress.PerMille(), 1000);
}

TEST(SelectionText, CancelLeavesNothing) {
  Shown shown({"alpha", "beta"});
  WorkProgress progress;
  progress.cancel = true;
  CopyText out = "old";
  EXPECT_FALSE(SelectionText(shown.log, {0, 0}, {1, 4}, out, progress));
  EXPECT_TRUE(out.empty());
}
