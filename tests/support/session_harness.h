// Runs sessions in the test process: every root in a scratch folder, the
// event log with protocol traces on, a status sink that records the
// notices, and a loopback listener that hands each accepted connection to
// a new Session.
#pragma once

#include <atomic>
#include <mutex>

#include "appvalues.h"
#include "eventlog.h"
#include "pop3_fixtures.h"
#include "registry.h"
#include "session.h"
#include "statusnotices.h"
#include "workerthread.h"

namespace hmtest {

class RecordingSink : public StatusSink {
 public:
  void Show() override { ++shows; }
  void Hide() override { ++hides; }
  bool DeliverText(char* block) override {
    std::lock_guard<std::mutex> lock(mutex);
    texts.emplace_back(block);
    FreeStatusText(block);
    return true;
  }
  void ListenerFailed() override { ++failures; }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
  std::atomic<int> shows{0}, hides{0}, failures{0};
  std::mutex mutex;
  std::vector<std::string> texts;
};

// A judge whose verdict the test sets.
class SetJudge : public MessageJudge {
 public:
  bool Check(const MessageDescriptor& m, int size, MessageSource&) override {
    ++calls;
    lastPath = m.spoolPath ? m.spoolPath : "";
    lastSize = size;
    if (throwIt) throw 1;
    return keep;
  }
  bool keep = true;
  bool throwIt = false;
  int calls = 0;
  std::string lastPath;
  int lastSize = 0;
};

class SessionHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"data", "common", "global", "root", "root/state", "root/pending", "root/log"})
      std::filesystem::create_directories(dir / d);
    m_env.emplace_back(new ScopedEnv("XDG_DATA_HOME", (dir / "data").c_str()));
    m_env.emplace_back(new ScopedEnv("HOLLOWMERE_COMMON_ROOT", (dir / "common").c_str()));
    m_env.emplace_back(new ScopedEnv("HOLLOWMERE_GLOBAL_ROOT", (dir / "global").c_str()));
    DataRoot = dir / "root";
    SettingsCollection = regUser;
    CEventLog::SetLogging(0x20C7);
    CEventLog::Initialize((dir / "root/log").c_str(), "hmpro", "hm");
    SetStatusSink(&sink);
    CWorkerThread::ClearStopRequest();
    m_listener.reset(new Socket());
    ASSERT_EQ(m_listener->bind("127.0.0.1", 0), 0);
    ASSERT_EQ(m_listener->listen(), 0);
    options.timings.clientTimeoutMs = 15000;
    options.timings.serverTimeoutMs = 15000;
  }

  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return SessionCount() == 0; }, 20000)) << "a session did not end";
    // A session leaves the list before its members (the filter, the
    // connections) go: the log and the process end only after that.
    EXPECT_TRUE(CWorkerThread::WaitAllEnded(20000)) << "a session thread did not end";
    SetStatusSink(nullptr);
    CEventLog::Uninitialize();
    m_listener.reset();
  }

  // Connects a client and serves it with a new Session.
  bool Connect(Pop3Client& client) {
    if (!client.Connect(LocalPort(m_listener->handle()))) return false;
    int handle = m_listener->accept();
    new Session(handle, options);
    return true;
  }

  void SetSetting(const char* name, int value) {
    CRegistry key;
    ASSERT_TRUE(key.CreateKey(regUser, "hmpro", "/", true));
    key.SetValue(name, value);
    key.CloseKey();
  }

  bool WaitSessionsEnded() { return WaitUntil([] { return SessionCount() == 0; }, 20000); }
  std::string Log() { return ReadFolderFiles(dir / "root/log"); }

  TempDir dir;
  RecordingSink sink;
  SessionOptions options;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  std::unique_ptr<Socket> m_listener;
};

}  // namespace hmtest
