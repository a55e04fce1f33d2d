// A message file as the source of the message under check: the file's
// size, always whole, and a filter check that asks it through the view.
#include <gtest/gtest.h>

#include "messageinfo_fixture.h"
#include "messagesource.h"

namespace {

TEST(MessageFileSource, AnswersForTheFileAsItIs) {
  hmtest::TempDir dir;
  std::string path = dir / "msg00001.msg";
  hmtest::WriteFile(path, hmtest::StoredMessage(hmtest::kPlainMessage));
  MessageFileSource source(path);
  EXPECT_EQ(source.MessageSize(), static_cast<int>(hmtest::ReadFile(path).size()));
  EXPECT_FALSE(source.MessageHeaderOnly());
  EXPECT_TRUE(source.DownloadWholeMessage());
  EXPECT_EQ(hmtest::ReadFile(path), hmtest::StoredMessage(hmtest::kPlainMessage)) << "the file is left as it is";

  MessageFileSource gone(dir / "none.msg");
  EXPECT_EQ(gone.MessageSize(), 0);
}

TEST(MessageFileSource, TheViewTakesItsSizeAndNeverDownloads) {
  hmtest::ViewFixture f;
  MessageFileSource source(f.path);
  f.view->Reset(&f.descriptor, &source);
  ASSERT_TRUE(f.view->Open(&f.descriptor));
  EXPECT_EQ(f.view->MessageSize(), static_cast<int>(hmtest::ReadFile(f.path).size()));
  EXPECT_TRUE(f.view->WildcardMatchBody("*free shipping*"));
  EXPECT_EQ(f.view->GetSegmentCount(), 1);
}

}  // namespace
