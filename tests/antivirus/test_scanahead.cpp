// The prescan thread of a session: it prescans the spool files it is
// given, makes no file, logs nothing, and ends without waiting for what
// it was given and did not begin.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scanahead.h"
#include "scanner_env.h"
#include "signaturefiles.h"
#include "storedform.h"

namespace {

bool WaitForPrescans(ScanAhead& ahead, unsigned count) {
  for (int n = 0; n < 1000 && ahead.Prescanned() < count; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ahead.Prescanned() >= count;
}

TEST(ScanAhead, PrescansWithoutATraceAndEndsPromptly) {
  ScannerEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  tw::MakeFolders(env.data + "/state");
  hmtest::WriteFile(env.spool, tw::ToStoredForm("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                                "Content-Type: application/octet-stream; name=\"e.com\"\n\n" +
                                                EicarTestFile() + "\n--b--\n"));
  const std::string spool = hmtest::ReadFile(env.spool);
  {
    ScanAhead ahead;
    ahead.Add(env.spool);
    ahead.Add(env.State("missing.msg"));  // gone before its turn: nothing happens
    ASSERT_TRUE(WaitForPrescans(ahead, 2));
    // More than can wait: the thread ends without them.
    for (size_t n = 0; n < 3 * kScanAheadWaiting; ++n) ahead.Add(env.spool);
  }
  EXPECT_EQ(hmtest::ListDir(env.data + "/state"), std::vector<std::string>{"msg00001.msg"});
  EXPECT_EQ(hmtest::ReadFile(env.spool), spool);
  EXPECT_EQ(env.Log().find("virus:"), std::string::npos) << env.Log();
}

}  // namespace
