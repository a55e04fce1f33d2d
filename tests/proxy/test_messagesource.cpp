// A message file as the source of the message under check: the file's
// size, and always whole.
#include <gtest/gtest.h>

#include "messagesource.h"
#include "storedform.h"
#include "testsupport.h"

namespace {

const std::string kStored = tw::ToStoredForm("Subject: hello\n\nbody\n");

TEST(MessageFileSource, AnswersForTheFileAsItIs) {
  hmtest::TempDir dir;
  std::string path = dir / "msg00001.msg";
  hmtest::WriteFile(path, kStored);
  MessageFileSource source(path);
  EXPECT_EQ(source.MessageSize(), static_cast<int>(hmtest::ReadFile(path).size()));
  EXPECT_FALSE(source.MessageHeaderOnly());
  EXPECT_TRUE(source.DownloadWholeMessage());
  EXPECT_EQ(hmtest::ReadFile(path), kStored) << "the file is left as it is";

  MessageFileSource gone(dir / "none.msg");
  EXPECT_EQ(gone.MessageSize(), 0);
}

}  // namespace
