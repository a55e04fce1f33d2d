// The scanner's engine object over the engine's scans: its options as
// the scanner sets them, and each scan's outcome as the scanner's result
// codes.
#include "clamsaviengine.h"

#include <cstdio>

#include "eventlog.h"
#include "textcase.h"

namespace {

// The error interface handed to the notification sink.
class ClamErrorInfo : public SaviErrorInfo {
 public:
  // In Answer it is a local, handed to the sink's OnError by address, so it lives only for that
  // one call.
  explicit ClamErrorInfo(uint32_t code) : m_code(code) {}
  SaviResult GetErrorCode(uint32_t& code) override {
    code = m_code;
    return kSaviOk;
  }

 private:
  uint32_t m_code;
};


}  // namespace

// Only clears the terminated flag, so a terminated object can scan again after this; the moniker
// is not used.
SaviResult ClamSaviEngine::Initialise(const std::string& moniker) {
  (void)moniker;
  m_terminated = false;
  return kSaviOk;
}

SaviResult ClamSaviEngine::GetVersion(uint32_t& version, const Guid& detailsIid) {
  // Any other interface id is refused before version is written.
  if (!(detailsIid == kIidEngineDetails)) return kSaviInvalidArg;
  version = m_engine->EngineVersion();
  return kSaviOk;
}

SaviResult ClamSaviEngine::RegisterNotification(const Guid& iid, SaviNotifySink* sink, uint32_t token) {
  // A null sink or another interface id leaves the sink and token registered earlier in place.
  if (!(iid == kIidNotify) || !sink) return kSaviInvalidArg;
  m_sink = sink;
  m_token = token;
  return kSaviOk;
}

SaviResult ClamSaviEngine::LoadConfigDefaults() {
  // Back to ClamScanOptions' defaults: archives, full, macros and mail all on.
  m_options = ClamScanOptions();
  return kSaviOk;
}

SaviResult ClamSaviEngine::SetConfigValue(const std::string& name, uint32_t type, const std::string& value) {
  // Only type 3 is taken. Any nonzero number switches an option on, so "2" means on; text that is
  // not a number is refused and leaves the options unchanged.
  if (type != 3) return kSaviInvalidArg;
  // The scanner sets every option before every message scan, always to
  // "0" or "1": those are read without sscanf.
  unsigned n = 0;
  if (value == "0" || value == "1")
    n = static_cast<unsigned>(value[0] - '0');
  else if (std::sscanf(value.c_str(), "%u", &n) != 1)
    return kSaviInvalidArg;
  bool on = n != 0;
  // libclamav unpacks every archive format or none: any decompression
  // switch stands for all of them.
  static const char* const kArchiveSwitches[] = {"ArjDecompression", "CmzDecompression", "ZipDecompression",
                                                 "GZipDecompression", "RarDecompression", "TarDecompression"};
  for (const char* s : kArchiveSwitches) {
    if (tw::EqualsNoCase(name, s)) {
      m_options.archives = on;
      return kSaviOk;
    }
  }
  // Accepted and ignored, so the scanner is not answered kSaviUnknownOption for it.
  if (tw::EqualsNoCase(name, "NamespaceSupport")) return kSaviOk;  // no Mac name spaces here
  if (tw::EqualsNoCase(name, "UueDecompression")) {
    m_options.mail = on;
    return kSaviOk;
  }
  if (tw::EqualsNoCase(name, "FullSweep")) {
    m_options.full = on;
    return kSaviOk;
  }
  if (tw::EqualsNoCase(name, "FullMacroSweep")) {
    m_options.macros = on;
    return kSaviOk;
  }
  // An unknown name leaves m_options unchanged.
  return kSaviUnknownOption;
}

SaviResult ClamSaviEngine::SweepFile(const std::string& path, const Guid& resultsIid,
                                     std::unique_ptr<EnumSweepResults>& results) {
  // results and the last system error are cleared first, so a refused or clean scan carries
  // neither over from an earlier scan.
  results.reset();
  m_lastError = 0;
  if (!(resultsIid == kIidSweepResults) || m_terminated) return kSaviInvalidArg;
  return Answer(m_engine->ScanFile(path, m_options), results);
}

SaviResult ClamSaviEngine::SweepMemory(const std::string& bytes, const std::string& path, const Guid& resultsIid,
                                       std::unique_ptr<EnumSweepResults>& results) {
  results.reset();
  m_lastError = 0;
  if (!(resultsIid == kIidSweepResults) || m_terminated) return kSaviInvalidArg;
  return Answer(m_engine->ScanMemory(bytes, path, m_options), results);
}

// Clean answers kSaviOk with no results, and Virus hands the names over as a results list.
// Encrypted and Unreadable both answer kSaviScanFailed; they are told apart by the sink's error
// code or by LastSystemError.
SaviResult ClamSaviEngine::Answer(const ClamScanOutcome& outcome, std::unique_ptr<EnumSweepResults>& results) {
  switch (outcome.verdict) {
    case ClamScanOutcome::Verdict::Clean:
      return kSaviOk;
    case ClamScanOutcome::Verdict::Virus:
      results = std::make_unique<ListedSweepResults>(outcome.names);
      return kSaviVirusPresent;
    case ClamScanOutcome::Verdict::Encrypted:
      // The engine tells its sink why it could not scan the file.
      if (m_sink) {
        ClamErrorInfo info(kSaviEncryptedArchive);
        m_sink->OnError(m_token, kIidSaviError, &info);
      }
      return kSaviScanFailed;
    case ClamScanOutcome::Verdict::Unreadable:
      m_lastError = outcome.systemError;
      return kSaviScanFailed;
    case ClamScanOutcome::Verdict::Failed: {
      CEventLog log;
      log.LogEvent(LOG_ERROR, "virus: The engine could not scan the file: %s (libclamav error %d)",
                   outcome.engineErrorName.empty() ? "no name" : outcome.engineErrorName.c_str(), outcome.engineError);
      break;
    }
  }
  // Only Failed reaches this line. The libclamav code is added in multiples of 0x100, so code 3
  // gives kSaviEngineError + 0x300.
  return kSaviEngineError + static_cast<uint32_t>(outcome.engineError) * 0x100;
}

std::string ClamSaviEngine::ScanIdentity() const {
  // Empty after Terminate or without an engine, so an object that cannot scan has no identity.
  if (!m_engine || m_terminated) return {};
  char text[96];
  // The engine's address, then each option as 0 or 1 (for example "a1 f1 m0 l1"). Two objects
  // share an identity only when they share the engine and all four options.
  snprintf(text, sizeof text, "libclamav %p a%d f%d m%d l%d", static_cast<const void*>(m_engine.get()),
           m_options.archives, m_options.full, m_options.macros, m_options.mail);
  return text;
}

// Until the next Initialise, both sweeps answer kSaviInvalidArg. The sink is dropped, so no later
// error reaches it.
SaviResult ClamSaviEngine::Terminate() {
  m_terminated = true;
  m_sink = nullptr;
  return kSaviOk;
}
