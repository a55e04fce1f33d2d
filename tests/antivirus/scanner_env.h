// A private world for the virus scanner tests: settings roots, the data
// root and the event log in a fresh temporary folder; settings of
// "/antivirus" written before a scanner is made; a fake engine object
// that answers from a script and records its calls.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "appvalues.h"
#include "eventlog.h"
#include "message.h"
#include "platform/paths.h"
#include "registry.h"
#include "settings_roots.h"
#include "testsupport.h"
#include "virusscanner.h"

struct ScannerEnv : SettingsRoots {
  std::string data = dir / "data";
  std::string logFolder = dir / "log";
  std::string spool = data + "/state/msg00001.msg";
  MessageDescriptor descriptor;

  ScannerEnv() {
    tw::MakeFolders(data);
    DataRoot = data;
    SettingsCollection = regUser;
    CEventLog::Initialize(logFolder.c_str(), "hmpro", "hm");
    CEventLog::SetLogging(0xffff);
    descriptor.envelopeSender = kEnvelopeSender;
    descriptor.envelopeRecipient = kEnvelopeRecipient;
    descriptor.spoolPath = spool.c_str();
  }
  ~ScannerEnv() {
    CEventLog::Uninitialize();
    DataRoot.clear();
  }
  ScannerEnv(const ScannerEnv&) = delete;
  ScannerEnv& operator=(const ScannerEnv&) = delete;

  std::string State(const std::string& name) const { return data + "/state/" + name; }
  std::string Log() const { return hmtest::ReadFolderFiles(logFolder); }

  // Hands key "hmpro" at "/antivirus" to fn for writing, then saves it.
  template <typename Fn>
  static void Settings(Fn fn) {
    CRegistry key;
    if (!key.CreateKey(regUser, "hmpro", "/antivirus", true)) return;
    fn(key);
    key.CloseKey();
  }
};

// What the fake engine does and has seen; shared by the test and every
// engine object the factory makes.
struct FakeEngineScript {
  struct Sweep {
    SaviResult result = kSaviOk;
    std::vector<std::string> names;
    bool encryptedNotice = false;  // call the sink's OnError with the encrypted code
    int systemError = 0;
  };
  SaviResult create = kSaviOk;
  SaviResult version = kSaviOk;
  SaviResult registerSink = kSaviOk;
  SaviResult terminate = kSaviOk;
  SaviResult setConfig = kSaviOk;
  SaviResult reset = kSaviOk;
  std::deque<Sweep> sweeps;  // one a SweepFile call; clean when empty
  std::vector<std::string> calls;
  int made = 0;
  std::string identity;  // what the engine objects answer ScanIdentity
};

class FakeSaviEngine : public SaviEngine {
 public:
  explicit FakeSaviEngine(std::shared_ptr<FakeEngineScript> s) : m_s(std::move(s)) {}
  SaviResult Initialise(const std::string& moniker) override {
    m_s->calls.push_back("Initialise " + moniker);
    return kSaviOk;
  }
  SaviResult GetVersion(uint32_t& version, const Guid&) override {
    version = 0x00010004;
    return m_s->version;
  }
  SaviResult RegisterNotification(const Guid&, SaviNotifySink* sink, uint32_t) override {
    m_sink = sink;
    return m_s->registerSink;
  }
  SaviResult LoadConfigDefaults() override {
    m_s->calls.push_back("LoadConfigDefaults");
    return kSaviOk;
  }
  SaviResult SetConfigValue(const std::string& name, uint32_t type, const std::string& value) override {
    m_s->calls.push_back(name + "=" + value + " type " + std::to_string(type));
    return m_s->setConfig;
  }
  SaviResult SweepFile(const std::string& path, const Guid&, std::unique_ptr<EnumSweepResults>& results) override {
    m_s->calls.push_back("SweepFile " + path);
    if (m_s->sweeps.empty()) return kSaviOk;
    FakeEngineScript::Sweep sw = m_s->sweeps.front();
    m_s->sweeps.pop_front();
    if (!sw.names.empty()) results = std::make_unique<ResetResults>(sw.names, m_s->reset);
    if (sw.encryptedNotice && m_sink) {
      Error e;
      m_sink->OnError(0, kIidSaviError, &e);
    }
    m_error = sw.systemError;
    return sw.result;
  }
  SaviResult Terminate() override {
    m_s->calls.push_back("Terminate");
    return m_s->terminate;
  }
  std::string ScanIdentity() const override { return m_s->identity; }
  int LastSystemError() const override { return m_error; }

 private:
  class Error : public SaviErrorInfo {
   public:
    SaviResult GetErrorCode(uint32_t& code) override {
      code = kSaviEncryptedArchive;
      return kSaviOk;
    }
  };
  class ResetResults : public ListedSweepResults {
   public:
    ResetResults(std::vector<std::string> names, SaviResult reset)
        : ListedSweepResults(std::move(names)), m_reset(reset) {}
    SaviResult Reset() override {
      ListedSweepResults::Reset();
      return m_reset;
    }

   private:
    SaviResult m_reset;
  };
  std::shared_ptr<FakeEngineScript> m_s;
  SaviNotifySink* m_sink = nullptr;
  int m_error = 0;
};

inline ScannerEnvironment FakeEngineEnvironment(const std::shared_ptr<FakeEngineScript>& script) {
  ScannerEnvironment e;
  e.createEngine = [script](std::unique_ptr<SaviEngine>& engine) -> SaviResult {
    if (script->create != kSaviOk) return script->create;
    ++script->made;
    engine = std::make_unique<FakeSaviEngine>(script);
    return kSaviOk;
  };
  return e;
}
