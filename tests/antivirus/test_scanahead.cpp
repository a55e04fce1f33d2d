// The prescan thread of a session: it prescans the spool files it is
// given, makes no file, logs nothing, and ends without waiting for what
// it was given and did not begin.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engineprocess.h"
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
  // The engine's scanner process is started first, as the program's
  // start-up does: its lines are the program's, not a prescan's.
  std::string error;
  ASSERT_TRUE(EngineProcess::ForFolder(DefaultSignatureFolder())->Ready(error)) << error;
  const size_t logStart = env.Log().size();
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
  EXPECT_EQ(env.Log().find("virus:", logStart), std::string::npos) << env.Log();
}

// A check that ends while its message's prescan is under way leaves it to
// end on its own: what that prescan finds is forgotten when it ends, as
// what earlier prescans found is forgotten at once.
TEST(ScanAhead, WhatAnAbandonedPrescanFindsIsForgotten) {
  ScannerEnv env;
  ScannerEnv::Settings([](CRegistry& k) { k.SetValue("VirusEngine", 0); });
  tw::MakeFolders(env.data + "/state");
  // A large harmless attachment (within kPrescanLimit): its prescan takes
  // long enough to be seen under way.
  std::string file;
  for (int n = 0; file.size() < (3u << 20); ++n) file += "harmless line " + std::to_string(n) + "\n";
  hmtest::WriteFile(env.spool, tw::ToStoredForm("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                                "Content-Type: application/octet-stream; name=\"big.dat\"\n\n" +
                                                file + "\n--b--\n"));
  {
    // Ended before the check does: what it found stays until then.
    ScanAhead ahead;
    ahead.Add(env.spool);
    ASSERT_TRUE(WaitForPrescans(ahead, 1));
    EXPECT_GT(ahead.Known()->size(), 0u);
    ahead.Abandon(env.spool);
    EXPECT_EQ(ahead.Known()->size(), 0u);
  }
  // Abandoned while seen under way (a busy machine may let a prescan end
  // unseen: then it is tried again).
  bool seen = false;
  for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
    ScanAhead ahead;
    ahead.Add(env.spool);
    for (int n = 0; n < 10000 && ahead.UnderWay() != env.spool && ahead.Prescanned() == 0; ++n)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (ahead.UnderWay() != env.spool) continue;
    seen = true;
    ahead.Abandon(env.spool);
    ASSERT_TRUE(WaitForPrescans(ahead, 1));
    EXPECT_EQ(ahead.Known()->size(), 0u);
  }
  EXPECT_TRUE(seen) << "no prescan was seen under way";
}

// What the process has read so far (rchar of /proc/self/io): the prescan
// thread's reads count there.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return -1;
}

// With the scan off a prescan would find nothing to do: the spool files
// handed over are not read at all (with it on they are, once each), and
// once the thread knows, none is taken (the session does not wake it for
// each message).
TEST(ScanAhead, ReadsNothingWithTheScanOff) {
  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "scan on" : "scan off");
    ScannerEnv env;
    ScannerEnv::Settings([scan](CRegistry& k) {
      k.SetValue("VirusEngine", 0);
      k.SetValue("Scan", scan ? 1 : 0);
    });
    tw::MakeFolders(env.data + "/state");
    constexpr size_t kSize = 2 << 20;
    hmtest::WriteFile(env.spool, tw::ToStoredForm("Subject: big\n\n" + std::string(kSize, 'x') + "\n"));
    ScanAhead ahead;
    const long long before = BytesRead();
    ASSERT_GE(before, 0);
    ahead.Add(env.spool);
    if (!scan) {
      for (int n = 0; n < 1000 && ahead.TakesFiles(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(ahead.TakesFiles());
    }
    for (int n = 0; n < 3; ++n) ahead.Add(env.spool);
    if (scan) {
      ASSERT_TRUE(WaitForPrescans(ahead, 4));
      EXPECT_TRUE(ahead.TakesFiles());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long long read = BytesRead() - before;
    if (scan)
      EXPECT_GE(read, static_cast<long long>(4 * kSize));
    else
      EXPECT_LT(read, static_cast<long long>(kSize));
    EXPECT_EQ(ahead.Prescanned(), scan ? 4u : 0u);
  }
}

}  // namespace
