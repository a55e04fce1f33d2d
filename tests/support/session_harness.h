// Runs sessions in the test process: every root in a scratch folder, the
// event log with protocol traces on, a status sink that records the
// notices, and a loopback listener that hands each accepted connection to
// a new Session. AnalysisDriver runs a mailbox analysis with no client.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "appvalues.h"
#include "eventlog.h"
#include "mailboxanalysis.h"
#include "pop3_fixtures.h"
#include "registry.h"
#include "session.h"
#include "statusnotices.h"
#include "storedform.h"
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

// Dot-stuffed, with the final line: how a message travels in RETR.
inline std::string Wire(const std::string& text) { return tw::ToStoredForm(text); }

// Rejects messages whose spool file says "REJECT"; optionally writes a
// collection report, changes the header, or has the whole message fetched.
class ContentJudge : public MessageJudge {
 public:
  bool Check(const MessageDescriptor& m, int, MessageSource& source) override {
    ++calls;
    if (calls == 1 && slowFirstMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowFirstMs));
    std::string path = m.spoolPath;
    if (addHeader) {
      std::string text = ReadFile(path);
      text.insert(text.find("\r\n\r\n") + 2, "X-Added: yes\r\n");
      WriteFile(path, text);
    }
    if (download) {
      headerOnlyBefore = source.MessageHeaderOnly();
      downloaded = source.DownloadWholeMessage();
      headerOnlyAfter = source.MessageHeaderOnly();
      sizeSeen = source.MessageSize();
    }
    return ReadFile(path).find("REJECT") == std::string::npos;
  }
  std::string CloseReport() override { return reportPath; }
  bool WantsWholeMessage(int) override { return wantsWhole; }
  bool wantsWhole = false;
  std::atomic<int> calls{0};
  int slowFirstMs = 0;  // the first check takes this long
  bool addHeader = false, download = false;
  bool headerOnlyBefore = false, downloaded = false, headerOnlyAfter = true;
  int sizeSeen = -1;
  std::string reportPath;
};

// A mailbox analysis run on the test's thread, with no client: its
// Upstream logs in to a server as "alice" (FakeScript::LoggedIn), and the
// entries it builds are the test's to read. The files it made and no one
// took are removed at the end, as a session's are.
class AnalysisDriver : private AnalysisHost {
 public:
  explicit AnalysisDriver(const SessionOptions& options)
      : upstream(options.timings, options.Clock(), *this), analysis(upstream, entries, options, *this) {}
  ~AnalysisDriver() override {
    for (const std::string& id : files) DeleteSpoolFile(SpoolPath(id).c_str());
  }
  AnalysisDriver(const AnalysisDriver&) = delete;
  AnalysisDriver& operator=(const AnalysisDriver&) = delete;

  // Greeting, USER alice, PASS: true when the server took all three.
  bool Login(int port) {
    if (upstream.Connect("127.0.0.1", port) != 0) return false;
    if (upstream.ReadLine().text.rfind("+OK", 0) != 0) return false;
    upstream.Send("USER alice");
    if (upstream.ReadLine().text.rfind("+OK", 0) != 0) return false;
    upstream.Send(ServerCommand::Pass("secret1"));
    return upstream.ReadLine().text.rfind("+OK", 0) == 0;
  }
  // The server's answer to QUIT ("" when it is not connected).
  std::string Quit() {
    if (!upstream.Connected()) return {};
    upstream.Send("QUIT");
    std::string reply = upstream.ReadLine().text;
    upstream.Disconnect();
    return reply;
  }
  // The stored text of entry `index`.
  std::string Stored(size_t index) const { return ReadFile(SpoolPath(entries.at(index)->spoolId)); }
  // Entries kept with a spool copy that is header only (or whole).
  size_t Spooled(bool headerOnly) const {
    size_t n = 0;
    for (const auto& e : entries)
      n += e->store == (headerOnly ? MessageStore::HeaderOnlySpool : MessageStore::WholeSpool);
    return n;
  }

  std::set<std::string> files;  // made by the analysis and not taken back
  std::vector<std::unique_ptr<Message>> entries;
  Upstream upstream;
  MailboxAnalysis analysis;

 private:
  void KeepClientAlive() override {}
  void SetStatus(const char*, ...) override {}
  void RestartKeepAlive(time_t) override {}
  void NoteSessionFile(const std::string& spoolId) override { files.insert(spoolId); }
  void ForgetSessionFile(const std::string& spoolId) override { files.erase(spoolId); }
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
