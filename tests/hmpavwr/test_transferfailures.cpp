// Copies, moves and deletes that fail wholly or in part: the outcome counts
// what succeeded and what failed with the reason (a full disk is a real
// small tmpfs), nothing is removed from the origin that was not copied, a
// day file loses many messages in one rewrite, a stop asked for between
// messages is kept, and the sentences a box shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "archivefilemessagesource.h"
#include "copymessages.h"
#include "dataroots.h"
#include "foldermessagesource.h"
#include "settings_roots.h"
#include "smalldisk.h"
#include "storedmessages.h"
#include "testsupport.h"
#include "utilities.h"

using avwrtest::Stored;
namespace fs = std::filesystem;
using namespace avwr;

namespace {

// A message of about 2 KB.
std::string Big(int n) { return Stored("s" + std::to_string(n) + "@x", "number " + std::to_string(n), std::string(2000, 'b')); }

// The fixture checks that GetNextId returns a non-negative value before any test runs. `roots` and
// `dir` give each test its own settings and folder.
class Failures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(GetNextId(), 0); }
  // Returns the names in `folder` that match a wildcard pattern, such as "*.msg" or "*.part".
  std::vector<std::string> Names(const std::string& folder, const char* pattern) {
    std::vector<std::string> out;
    for (const std::string& n : hmtest::ListDir(folder))
      if (tw::WildcardMatch(n, pattern)) out.push_back(n);
    return out;
  }
  // Day files of `files` x `each` messages in folder.
  std::string MakeBand(const std::string& folder, int files, int each) {
    // Files are named jq030101.txt, jq030102.txt and so on, with a zero only before one-digit
    // numbers. Messages are numbered across files, so with 20 each, jq030102.txt holds Big(20) to
    // Big(39) and every message is distinct.
    fs::create_directories(folder);
    std::string all;
    for (int f = 0; f < files; ++f) {
      std::string day;
      for (int i = 0; i < each; ++i) day += Big(f * each + i);
      hmtest::WriteFile(folder + "/jq0301" + (f < 9 ? "0" : "") + std::to_string(f + 1) + ".txt", day);
      all += day;
    }
    return all;
  }
  // The source must be checked and opened before Count and GetMessage give its listing.
  std::vector<ListedMessage> All(MessageSource& s) {
    s.Exists();
    s.Open();
    std::vector<ListedMessage> out;
    for (int i = 0; i < s.Count(); ++i) out.push_back(*s.GetMessage(i));
    return out;
  }
  SettingsRoots roots;
  hmtest::TempDir dir;
};

}  // namespace

TEST_F(Failures, ACopyOntoAFullDiskCountsBothSidesAndSaysWhy) {
  HM_REQUIRE(avwrtest::SmallDisk::CanMount(), "root, to mount a small tmpfs");
  const std::string all = MakeBand(dir / "band", 2, 20);
  ArchiveFileMessageSource band(dir / "band", "jq*.txt");
  for (TransferMode mode : {TransferMode::Copy, TransferMode::Move}) {
    SCOPED_TRACE(mode == TransferMode::Copy ? "copy" : "move");
    // Each mode mounts its own 24 KB tmpfs over pending, so the move starts from an empty queue.
    // About twelve 2 KB messages could fit at most, far fewer than 40.
    avwrtest::SmallDisk disk(dir / "pending", 24 * 1024);  // room for a few messages only
    ASSERT_TRUE(disk.mounted());
    FolderMessageSource pending(dir / "pending", "*.msg", "msg%05x.msg");
    const std::vector<ListedMessage> messages = All(band);
    ASSERT_EQ(messages.size(), 40u);
    const std::string before = hmtest::ReadFile(dir / "band/jq030101.txt") + hmtest::ReadFile(dir / "band/jq030102.txt");
    CopyOutcome out = CopyMessagesTo(pending, band, messages, mode);
    EXPECT_GT(out.copied, 0);
    EXPECT_GT(out.failed, 0);
    // Nothing is cancelled here, so every message is either copied or failed.
    EXPECT_EQ(out.copied + out.failed, 40);
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_EQ(Names(dir / "pending", "*.msg").size(), static_cast<size_t>(out.copied));
    // A failed message leaves no half-written ".part" file behind.
    EXPECT_TRUE(Names(dir / "pending", "*.part").empty());
    const std::string report = TransferReport(out, mode);
    EXPECT_NE(report.find(std::to_string(out.copied) + " of 40 messages were"), std::string::npos) << report;
    EXPECT_NE(report.find(std::to_string(out.failed) + " could not be: disk full."), std::string::npos) << report;
    // The origin lost exactly what was copied, the rest stays.
    const std::string after = hmtest::ReadFile(dir / "band/jq030101.txt") + hmtest::ReadFile(dir / "band/jq030102.txt");
    if (mode == TransferMode::Copy) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(out.deleted, out.copied);
      std::string copiedText;
      for (const std::string& n : Names(dir / "pending", "*.msg")) copiedText += hmtest::ReadFile(dir / "pending/" + n);
      // For a move, the origin shrinks by exactly the bytes now in the queue. No copied message's
      // text is left in the day files.
      EXPECT_EQ(after.size() + copiedText.size(), before.size());
      for (const std::string& n : Names(dir / "pending", "*.msg"))
        EXPECT_EQ(after.find(hmtest::ReadFile(dir / "pending/" + n)), std::string::npos);
    }
  }
}

TEST_F(Failures, AMoveWhoseRemovalFailsSaysTheCopiesAreInBothPlaces) {
  HM_REQUIRE(avwrtest::SmallDisk::CanMount(), "root, to mount a small tmpfs");
  fs::create_directories(dir / "pending");
  FolderMessageSource pending(dir / "pending", "*.msg", "msg%05x.msg");
  // The origin's disk has no room for the day file written anew.
  avwrtest::SmallDisk disk(dir / "band", 64 * 1024);
  ASSERT_TRUE(disk.mounted());
  const std::string all = MakeBand(dir / "band", 1, 20);
  // The filler leaves less than 4 KB free on the band's disk. The day file rewritten without 5 of
  // its 20 messages needs about 30 KB, so the removal step fails with ENOSPC while the copies
  // succeed.
  hmtest::WriteFile(dir / "band/filler", std::string(64 * 1024 - all.size() - 4096, 'f'));
  ArchiveFileMessageSource day(dir / "band/jq030101.txt");
  std::vector<ListedMessage> messages = All(day);
  messages.resize(5);
  CopyOutcome out = CopyMessagesTo(pending, day, messages, TransferMode::Move);
  EXPECT_EQ(out.copied, 5);
  EXPECT_EQ(out.deleted, 0);
  EXPECT_EQ(out.kept, 5);
  EXPECT_EQ(out.deleteError, ENOSPC);
  // The failed rewrite leaves the day file unchanged and no "_temp" file behind.
  EXPECT_EQ(hmtest::ReadFile(dir / "band/jq030101.txt"), all);
  EXPECT_FALSE(fs::exists(dir / "band/jq030101.txt_temp"));
  EXPECT_EQ(TransferReport(out, TransferMode::Move),
            "5 of 5 messages were copied. 5 messages could not be removed from where they were after their copy, so "
            "they are now in both places: disk full.");
}

TEST_F(Failures, ManyMessagesOfADayFileGoInOneRewrite) {
  // Three day files of 30 messages each; every other message goes, which is 45 in all and 15 from
  // each file.
  const std::string all = MakeBand(dir / "band", 3, 30);
  ArchiveFileMessageSource band(dir / "band", "jq*.txt");
  std::vector<ListedMessage> messages = All(band);
  std::vector<ListedMessage> going;
  for (size_t i = 0; i < messages.size(); i += 2) going.push_back(messages[i]);
  std::vector<int> steps;
  // The progress callback gets the running count of deleted messages. Returning true lets the
  // deletion go on.
  DeleteOutcome out = DeleteListedMessages(band, going, [&](int n) {
    steps.push_back(n);
    return true;
  });
  EXPECT_EQ(out.deleted, 45);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(DeleteReport(out), "");
  // One step a day file: each was written anew once.
  EXPECT_EQ(steps, (std::vector<int>{15, 30, 45}));
  std::string expected;
  // Odd indices remain. Message numbers equal listing indices, so Big(i) is their text.
  for (size_t i = 1; i < messages.size(); i += 2) expected += Big(static_cast<int>(i));
  EXPECT_EQ(hmtest::ReadFile(dir / "band/jq030101.txt") + hmtest::ReadFile(dir / "band/jq030102.txt") +
                hmtest::ReadFile(dir / "band/jq030103.txt"),
            expected);
  // The listing kept in step reads the remaining messages where they are.
  for (int i = 0; i < band.Count(); ++i) {
    auto m = band.GetMessage(i);
    ASSERT_TRUE(m);
    std::string text;
    ASSERT_TRUE(band.OpenRead(*m));
    char buf[8192];
    for (int n; (n = band.Read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    band.CloseRead();
    EXPECT_EQ(text, Big(2 * i + 1));
  }
  // A second delete of the same messages finds them gone, and says so.
  out = DeleteListedMessages(band, {going[0], going[1]});
  EXPECT_EQ(out.deleted, 0);
  EXPECT_EQ(out.failed, 2);
  EXPECT_EQ(DeleteReport(out), "None of the 2 messages could be deleted: the message is no longer where it was listed.");
}

TEST_F(Failures, AStopBetweenMessagesIsKeptAndAMoveRemovesWhatItCopied) {
  MakeBand(dir / "band", 1, 10);
  fs::create_directories(dir / "pending");
  FolderMessageSource pending(dir / "pending", "*.msg", "msg%05x.msg");
  ArchiveFileMessageSource day(dir / "band/jq030101.txt");
  // The stop callback gets the number copied so far and returns false at 3. The 3 copies are made,
  // the 7 left are cancelled, and the move removes only the 3.
  CopyOutcome out = CopyMessagesTo(pending, day, All(day), TransferMode::Move, [](int n) { return n < 3; });
  EXPECT_EQ(out.copied, 3);
  EXPECT_EQ(out.cancelled, 7);
  EXPECT_EQ(out.deleted, 3);
  // A stop the user asked for gives no report text.
  EXPECT_EQ(TransferReport(out, TransferMode::Move), "");
  std::string rest;
  for (int i = 3; i < 10; ++i) rest += Big(i);
  EXPECT_EQ(hmtest::ReadFile(dir / "band/jq030101.txt"), rest);
}

TEST(TransferReports, TellHowManyAndWhy) {
  struct Row {
    CopyOutcome out;
    TransferMode mode;
    const char* text;
  };
  // The rows fill CopyOutcome as copied, failed, cancelled, deleted, kept, error and deleteError.
  // The total in a sentence is copied + failed + cancelled; for example, 1 + 1 + 3 gives "1 of 5".
  const std::vector<Row> rows = {
      {{1000, 0, 0, 0, 0, 0, 0}, TransferMode::Copy, ""},
      {{119, 881, 0, 0, 0, ENOSPC, 0}, TransferMode::Copy,
       "119 of 1,000 messages were copied; 881 could not be: disk full."},
      {{119, 881, 0, 119, 0, ENOSPC, 0}, TransferMode::Move,
       "119 of 1,000 messages were moved; 881 could not be: disk full. What could not be copied is still where it "
       "was."},
      {{0, 2, 0, 0, 0, EACCES, 0}, TransferMode::Copy, "None of the 2 messages could be copied: permission denied."},
      {{1, 1, 3, 1, 0, kMessageMoved, 0}, TransferMode::Copy,
       "1 of 5 messages were copied; 1 could not be: the message is no longer where it was listed. 3 were not tried "
       "(cancelled)."},
      {{1, 0, 0, 0, 1, 0, EFBIG}, TransferMode::Move,
       "1 of 1 message were copied. 1 message could not be removed from where it was after its copy, so it is now in "
       "both places: file too large."},
  };
  for (const Row& r : rows) EXPECT_EQ(TransferReport(r.out, r.mode), r.text);
  // EDQUOT reads the same as ENOSPC. CountText groups digits in threes with commas.
  EXPECT_EQ(FailureReason(EDQUOT), "disk full");
  EXPECT_EQ(CountText(1234567), "1,234,567");
}
