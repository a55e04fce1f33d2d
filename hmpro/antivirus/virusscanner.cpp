// The virus scanner object: its settings, start-up lines, the engine
// object's life and options, the notification sink, and the retrying
// delete and move of workfiles.
#include "virusscanner.h"
#include "platform/wsaerrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "appvalues.h"
#include "engineprocess.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "registry.h"
#include "signaturefiles.h"
#include "workfiles.h"

namespace {

// The text the engine object is initialised with.
constexpr const char* kMoniker = "Hollowmere Pro";
// Copying across file systems: piece size.
constexpr size_t kCopyPiece = 64 * 1024;

// Takes off one slash or backslash only, and leaves "/" itself as it is. For example, "a//"
// becomes "a/".
std::string WithoutOneTrailingSlash(std::string path) {
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Copies from to to (created exclusively, 0600), flushes it to disk and
// removes from: a move onto another file system. errno kept on failure;
// to is removed again then.
bool CopyAcross(const std::string& from, const std::string& to) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_EXCL makes
  // an existing to fail the open (EEXIST) rather than be overwritten. Such a file is never
  // unlinked here, because the function returns before it creates anything.
  tw::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return false;
  tw::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kWorkfileMode));
  if (!out.valid()) return false;
  std::string buf(kCopyPiece, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    // A read cut short by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !tw::WriteAll(out.get(), buf.data(), static_cast<size_t>(n)))) {
      // errno is saved across the unlink so the caller sees the copy's error.
      int e = errno;
      ::unlink(to.c_str());
      errno = e;
      return false;
    }
    if (n == 0) break;
  }
  // The copy is flushed to disk before the original is removed.
  if (::fsync(out.get()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    errno = e;
    return false;
  }
  // A source that is already gone counts as moved.
  return ::unlink(from.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::mutex VirusScanner::s_scanFilesMutex;
std::atomic<bool> VirusScanner::s_reportMayExist{true};

bool Guid::operator==(const Guid& o) const {
  return d1 == o.d1 && d2 == o.d2 && d3 == o.d3 && std::memcmp(d4, o.d4, sizeof d4) == 0;
}

// Each call hands on the next name in order. For names {"A","B"}, the calls give A, then B, then
// kSaviFalse with result null.
SaviResult ListedSweepResults::Next(std::unique_ptr<SweepResults>& result) {
  class Named : public SweepResults {
   public:
    explicit Named(std::string name) : m_name(std::move(name)) {}
    SaviResult GetVirusName(std::string& name) override {
      name = m_name;
      return kSaviOk;
    }

   private:
    std::string m_name;
  };
  result.reset();
  if (m_next >= m_names.size()) return kSaviFalse;
  result = std::make_unique<Named>(m_names[m_next++]);
  return kSaviOk;
}

// ---- SaviNotifySink

SaviNotifySink* SaviNotifySink::Create(VirusScanner* scanner) {
  // Counted like the engine's other objects: Release deletes it.
  return new SaviNotifySink(scanner);
}

// Both interface ids answer this same object. Each success adds a reference that the caller must
// Release.
SaviResult SaviNotifySink::QueryInterface(const Guid& iid, void** out) {
  if (!out) return kSaviInvalidArg;
  if (iid == kIidUnknown || iid == kIidNotify) {
    *out = this;
    AddRef();
    return kSaviOk;
  }
  *out = nullptr;
  return kSaviNoInterface;
}

int32_t SaviNotifySink::AddRef() { return ++m_count; }

// The count is read into n before the delete, so no member is touched after the object is gone.
int32_t SaviNotifySink::Release() {
  int32_t n = --m_count;
  if (n == 0) delete this;
  return n;
}

SaviResult SaviNotifySink::OnError(uint32_t token, const Guid& iid, SaviErrorInfo* error) {
  (void)token;
  // Only the encrypted-archive code sets the scanner's flag. Every valid error answers continue,
  // so the scan goes on.
  if (!error || !(iid == kIidSaviError)) return kSaviInvalidArg;
  uint32_t code = 0;
  if (error->GetErrorCode(code) == kSaviOk && code == kSaviEncryptedArchive && m_scanner) m_scanner->SetEncrypted();
  return kSaviNotifyContinue;
}

// ---- VirusScanner

VirusScanner::VirusScanner() : VirusScanner(ScannerEnvironment()) {}

// StateFolder is the default quarantine folder, and ReadSettings may replace it. The quarantine
// folder is made only after the settings say quarantine is on.
VirusScanner::VirusScanner(ScannerEnvironment environment) : m_environment(std::move(environment)) {
  m_quarantineFolder = StateFolder();
  m_mimeTypes = {"text/plain"};
  m_updateFrom = "*@sophos.com";
  m_updateSubject = "Sophos Anti-Virus IDE alert:*";
  // The program's own "sweep" lies beside it.
  m_sweepPath = tw::ProgramFolder();
  m_signaturePath = DefaultSignatureFolder();
  // Without a data root (a tool that never chose one) no folder is made.
  if (!DataRoot.empty()) MakeWorkFolder(StateFolder());
  ReadSettings();
  if (m_quarantine) MakeWorkFolder(m_quarantineFolder);
  LogStartup();
}

// Removes a cleaned copy left from the last scan. The engine is ended before the sink's last
// reference is released.
VirusScanner::~VirusScanner() {
  try {
    if (!m_cleanedCopyPath.empty()) DeleteWorkfile(m_cleanedCopyPath);
    if (m_notify) {
      // The engine object is ended by TerminateSavi; a scanner that never
      // got there must not keep its sink alive.
      if (m_savi) m_savi->Terminate();
      m_savi.reset();
      m_notify->Release();
      m_notify = nullptr;
    }
  } catch (...) {
    DEBUGX();
  }
}

namespace {

// A text value when present; the field keeps its value otherwise.
void ReadText(CRegistry& key, const char* name, std::string& field) {
  std::string value;
  if (key.QueryValue(name, value)) field = value;
}

}  // namespace

void VirusScanner::ReadSettings() {
  CRegistry key;
  // Without the settings key, every field keeps the default set above.
  if (!key.OpenKey(SettingsCollection, "hmpro", "/antivirus", true)) return;
  int engine = m_engineMode;
  // "VirusEngine" is read first; "Engine", read further down, overrides it when present.
  if (key.QueryValue("VirusEngine", engine)) m_engineMode = engine;
  ReadText(key, "SweepPath", m_sweepPath);
  key.QueryValue("Scan", m_scan);
  key.QueryValue("Quarantine", m_quarantine);
  std::string quarantinePath;
  // One trailing separator is taken off the stored path: "/q/" becomes "/q".
  if (key.QueryValue("QuarantinePath", quarantinePath)) m_quarantineFolder = WithoutOneTrailingSlash(quarantinePath);
  std::vector<std::string> mimeTypes;
  if (key.QueryValue("MimeTypes", mimeTypes)) m_mimeTypes = mimeTypes;
  key.QueryValue("MacVirusCheck", m_macVirusCheck);
  key.QueryValue("PassLockedArchives", m_passLockedArchives);
  key.QueryValue("ScanArchives", m_scanArchives);
  key.QueryValue("UpdateEnabled", m_updateEnabled);
  key.QueryValue("FullScan", m_fullScan);
  ReadText(key, "UpdateFrom", m_updateFrom);
  ReadText(key, "UpdateSubject", m_updateSubject);
  ReadText(key, "UpdateCommand", m_updateCommand);
  ReadText(key, "SweepPath", m_sweepPath);
  key.QueryValue("LeaveWorkfile", m_leaveWorkfile);
  if (key.QueryValue("Engine", engine)) m_engineMode = engine;
  ReadText(key, "SignaturePath", m_signaturePath);
  // A mode whose scanner is not there would pass every attachment.
  if (m_engineMode != kEngineSavi && m_engineMode != kEngineSweep && !m_environment.readWorkfile) {
    CEventLog log;
    log.LogEvent(LOG_ERROR,
                 "virus: Engine mode %d needs an on-access scanner, which this system does not have: the engine "
                 "(mode 0) scans instead",
                 static_cast<int>(m_engineMode));
    m_engineMode = kEngineSavi;
  }
}

void VirusScanner::LogStartup() {
  CEventLog log;
  if (m_engineMode == kEngineSavi) {
    log.LogEvent(LOG_INFO, "virus: Running in SAVI mode");
  } else if (m_engineMode == kEngineSweep) {
    log.LogEvent(LOG_INFO, "virus: Running in sweep.exe mode");
    // The folder as it is; empty when it does not exist (no program is
    // then looked for anywhere else).
    std::string folder = WithoutOneTrailingSlash(m_sweepPath);
    struct stat st;
    // The folder is kept only if it is an existing directory. When it is not, the || below skips
    // the access check.
    m_shortSweepFolder = (!folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? folder : "";
    std::string program = m_shortSweepFolder + "/sweep";
    if (m_shortSweepFolder.empty() || ::access(program.c_str(), X_OK) != 0)
      log.LogEvent(LOG_ERROR, "virus: sweep.exe not present in %s, scanning inactive", folder.c_str());
  } else {
    log.LogEvent(LOG_INFO, "virus: Running in general compatibility mode");
  }
  if (m_quarantine) log.LogEvent(LOG_INFO, "virus: Quarantine enabled to %s", m_quarantineFolder.c_str());
}

bool VirusScanner::InitSavi() {
  CEventLog log;
  // The engine needs no per-thread initialisation here (COM's step).
  std::unique_ptr<SaviEngine> engine;
  SaviEngineFactory factory =
      m_environment.createEngine ? m_environment.createEngine : EngineProcessFactory(m_signaturePath);
  SaviResult hr = factory(engine);
  if (hr != kSaviOk || !engine) {
    // A factory that reports success yet gives no engine is logged as an engine error.
    if (hr == kSaviOk) hr = kSaviEngineError;
    log.LogEvent(LOG_ERROR, "virus: Unable to instantiate Sophos SAVI object, error %08x", hr);
    return false;
  }
  m_savi = std::move(engine);
  m_savi->Initialise(kMoniker);
  uint32_t version = 0;
  hr = m_savi->GetVersion(version, kIidEngineDetails);
  if (hr != kSaviOk)
    log.LogEvent(LOG_ERROR, "virus: Unable to get Sophos version, error %08x", hr);
  else
    log.LogEvent(LOG_INFO, "virus: Initialised Sophos version %d.%d", static_cast<int>(version >> 16),
                 static_cast<int>(version & 0xFFFF));
  m_notify = SaviNotifySink::Create(this);
  // The scanner's own reference, given back by TerminateSavi or the destructor.
  m_notify->AddRef();
  hr = m_savi->RegisterNotification(kIidNotify, m_notify, 0);
  // A failed registration still answers true: the engine scans, but encrypted archives are not
  // flagged.
  if (hr != kSaviOk) {
    log.LogEvent(LOG_ERROR, "virus: Unable to install notification handler with Sophos, error %08x", hr);
    m_notify->Release();
    m_notify = nullptr;
  }
  return true;
}

// Both members are nulled, so a second call does nothing.
void VirusScanner::TerminateSavi() {
  CEventLog log;
  if (m_savi) {
    SaviResult hr = m_savi->Terminate();
    if (hr != kSaviOk) log.LogEvent(LOG_ERROR, "virus: Unable to Terminate SAVI, error %08x", hr);
    m_savi.reset();
  }
  if (m_notify) {
    m_notify->Release();
    m_notify = nullptr;
  }
}

bool VirusScanner::ReinitialiseSavi() {
  TerminateSavi();
  if (!InitSavi()) return false;
  // A new engine starts with its defaults, so the message's options are set again.
  ConfigureSavi();
  return true;
}

void VirusScanner::SetSaviOption(const char* name, unsigned value) {
  if (!m_savi) return;
  // What "%u" gives; set before every message scan, so without printf.
  char text[16];
  *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
  SaviResult hr = m_savi->SetConfigValue(name, 3, text);
  if (hr != kSaviOk) {
    CEventLog log;
    log.LogEvent(LOG_ERROR, "virus: Sophos SetConfigValue(%s,%d) returned error %08x", name, static_cast<int>(value), hr);
  }
}

void VirusScanner::ConfigureSavi() {
  if (!m_savi) return;
  // Defaults are loaded first, so each message starts from the same base before its options are
  // applied.
  m_savi->LoadConfigDefaults();
  SetSaviOption("NamespaceSupport", m_macVirusCheck ? 3 : 1);
  for (const char* name : {"ArjDecompression", "CmzDecompression", "ZipDecompression", "GZipDecompression",
                           "RarDecompression", "TarDecompression"})
    SetSaviOption(name, m_scanArchives ? 1 : 0);
  // Uuencoded decoding is on whatever the settings say.
  SetSaviOption("UueDecompression", 1);
  SetSaviOption("FullSweep", m_fullScan ? 1 : 0);
  SetSaviOption("FullMacroSweep", m_fullScan ? 1 : 0);
}

// With ScanArchives and FullScan both off, this gives "-NARCHIVE " + " " + " " + "-UUE" =
// "-NARCHIVE   -UUE".
std::string VirusScanner::BuildSweepOptions() const {
  std::string options;
  options += m_scanArchives ? "-ARCHIVE " : "-NARCHIVE ";
  options += m_scanArchives ? "-SC " : " ";
  options += m_fullScan ? "-F " : " ";
  options += "-UUE";
  return options;
}

bool VirusScanner::DeleteWorkfile(const std::string& path) {
  int error = 0;
  // Up to 25 tries, 100 ms apart: about 2.5 s at worst. The log names the last error.
  for (int i = 0; i < kWorkfileTries; ++i) {
    // A file that is gone already (an on-access scanner took it) is
    // deleted.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errno;
    tw::SleepMs(kWorkfileRetryMs);
  }
  CEventLog log;
  log.LogEvent(LOG_ERROR, "virus: Unable to delete %s, error %s", LogText(path).c_str(), tw::ErrnoText(error).c_str());
  return false;
}

bool VirusScanner::MoveWorkfile(const std::string& from, const std::string& to) {
  int error = 0;
  for (int i = 0; i < kWorkfileTries; ++i) {
    // The rename never replaces an existing file. Across file systems (EXDEV), the copy takes
    // over, and it too refuses an existing target.
    if (tw::RenameNoReplace(from.c_str(), to.c_str())) return true;
    error = errno;
    if (error == EXDEV) {
      // Another file system: copied, flushed, then the original removed.
      if (CopyAcross(from, to)) return true;
      error = errno;
    }
    if (error == EEXIST || error == ENOENT) break;  // retrying changes nothing
    tw::SleepMs(kWorkfileRetryMs);
  }
  CEventLog log;
  log.LogEvent(LOG_ERROR, "virus: Unable to move file from %s to %s, error %s", LogText(from).c_str(),
               LogText(to).c_str(), tw::ErrnoText(error).c_str());
  return false;
}

// Follows DataRoot at each call; an empty DataRoot gives "/state".
std::string VirusScanner::StateFolder() { return DataRoot + "/state"; }

// Workfiles go to the quarantine folder when quarantine is on, so a quarantine move stays in the
// same folder.
std::string VirusScanner::WorkfileFolder() const { return m_quarantine ? m_quarantineFolder : StateFolder(); }

std::string VirusScanner::InfectionReportPath() { return StateFolder() + "/infection.txt"; }

std::string VirusScanner::ScanOutputPath() { return StateFolder() + "/scan.txt"; }
