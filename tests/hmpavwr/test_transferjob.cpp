// TransferJob: a move and a delete run on their own thread, count their
// steps, stop when asked between messages, and report what failed.
#include "transferjob.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archivefilemessagesource.h"
#include "dataroots.h"
#include "foldermessagesource.h"
#include "settings_roots.h"
#include "storedmessages.h"
#include "testsupport.h"

using avwrtest::Stored;
namespace fs = std::filesystem;
using namespace avwr;

namespace {

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(GetNextId(), 0);
    fs::create_directories(dir / "pending");
    std::string day;
    // Fifty messages with 500-byte bodies in one day file give the job enough steps that a cancel
    // can land between them.
    for (int i = 0; i < 50; ++i) day += Stored("s@x", "n" + std::to_string(i), std::string(500, 'b'));
    hmtest::WriteFile(dir / "jq030101.txt", day);
    origin.Exists();
    origin.Open();
    // The listing is taken up front, so each job is handed messages as they were listed.
    for (int i = 0; i < origin.Count(); ++i) messages.push_back(*origin.GetMessage(i));
  }
  SettingsRoots roots;
  hmtest::TempDir dir;
  // Declared after dir, so dir is already built when origin and pending are given paths inside it.
  ArchiveFileMessageSource origin{dir / "jq030101.txt"};
  FolderMessageSource pending{dir / "pending", "*.msg", "msg%05x.msg"};
  std::vector<ListedMessage> messages;
};

}  // namespace

TEST_F(Jobs, AMoveRunsBesideTheCallerAndEndsWithItsOutcome) {
  TransferJob job(pending, origin, messages, TransferMode::Move);
  // A move counts two steps per message: 50 copies plus 50 deletes make 100.
  EXPECT_EQ(job.total(), 100);
  EXPECT_EQ(job.changing(), &origin);
  // An empty outcome text means nothing failed.
  EXPECT_EQ(job.Finish(), "");
  EXPECT_EQ(job.state(), TransferJob::State::Finished);
  EXPECT_EQ(job.done(), 100);
  EXPECT_EQ(job.copyOutcome().copied, 50);
  EXPECT_EQ(job.copyOutcome().deleted, 50);
  EXPECT_EQ(hmtest::ReadFile(dir / "jq030101.txt"), "");
}

TEST_F(Jobs, ACancelledCopyStopsBetweenMessages) {
  TransferJob job(pending, origin, messages, TransferMode::Copy);
  // Cancelling before Finish stops the copy with at least one message left, each counted as copied
  // or cancelled.
  job.Cancel();
  job.Finish();
  EXPECT_LT(job.copyOutcome().copied, 50);
  EXPECT_EQ(job.copyOutcome().copied + job.copyOutcome().cancelled, 50);
  EXPECT_EQ(job.changing(), nullptr);
}

TEST_F(Jobs, ADeleteOfMessagesNoLongerThereSaysSo) {
  // Emptying the day file leaves both listed messages missing before the delete runs.
  hmtest::WriteFile(dir / "jq030101.txt", "");
  TransferJob job(origin, {messages[0], messages[1]});
  EXPECT_EQ(job.Finish(), "None of the 2 messages could be deleted: the message is no longer where it was listed.");
}
