// SaviEngine: the in-process anti-virus engine as the scanner sees it (the
// "SAVI object" of one scanner), its sweep results, its notification sink
// and the 32-bit result codes it answers. The process's engine is the
// libclamav layer (clamengine.h); tests hand the scanner fakes through
// ScannerEnvironment.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VirusScanner;

// Result codes of the engine and of the notification sink.
using SaviResult = uint32_t;
inline constexpr SaviResult kSaviOk = 0;
inline constexpr SaviResult kSaviFalse = 1;                       // S_FALSE
inline constexpr SaviResult kSaviVirusPresent = 0x20040203;       // a virus was found
inline constexpr SaviResult kSaviNotifyFirst = 0x20040217;        // first notification's answer
inline constexpr SaviResult kSaviNotifyContinue = 0x20040218;     // second notification's and OnError's answer
inline constexpr SaviResult kSaviScanFailed = 0xA0040202;         // the file could not be scanned
inline constexpr SaviResult kSaviReinitPending = 0xA004020A;      // re-initialise (first time: no report)
inline constexpr SaviResult kSaviEncryptedArchive = 0xA0040212;   // code the error interface gives
inline constexpr SaviResult kSaviReinitRequired = 0xA0040223;     // re-initialisation required
inline constexpr SaviResult kSaviNoInterface = 0x80004002;        // E_NOINTERFACE
inline constexpr SaviResult kSaviInvalidArg = 0x80070057;         // E_INVALIDARG
inline constexpr SaviResult kSaviNoSignatures = 0x80040154;       // no engine: no signature files (class not registered)
inline constexpr SaviResult kSaviUnknownOption = 0xA0040213;      // SetConfigValue of a name the engine lacks
inline constexpr SaviResult kSaviEngineError = 0xA0040201;        // any other engine failure

// An interface identifier.
struct Guid {
  uint32_t d1;
  uint16_t d2;
  uint16_t d3;
  uint8_t d4[8];
  bool operator==(const Guid& o) const;
};

inline constexpr Guid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid kClsidSavi = {0x91C4C540, 0x9FDD, 0x11D2, {0xAF, 0xAA, 0x00, 0x10, 0x5A, 0x30, 0x5A, 0x2B}};
inline constexpr Guid kIidSavi = {0x2D12C871, 0x07AC, 0x11D3, {0xBE, 0x8D, 0x00, 0x10, 0x5A, 0x30, 0x5D, 0x2F}};
inline constexpr Guid kIidEngineDetails = {0x03A2FCC3, 0xA0A8, 0x11D2, {0xAF, 0xAC, 0x00, 0x10, 0x5A, 0x30, 0x5A, 0x2B}};
inline constexpr Guid kIidNotify = {0x03A2FCC0, 0xA0A8, 0x11D2, {0xAF, 0xAC, 0x00, 0x10, 0x5A, 0x30, 0x5A, 0x2B}};
inline constexpr Guid kIidSweepResults = {0x03A2FCC2, 0xA0A8, 0x11D2, {0xAF, 0xAC, 0x00, 0x10, 0x5A, 0x30, 0x5A, 0x2B}};
inline constexpr Guid kIidSaviError = {0x12D7B270, 0xC65F, 0x11D2, {0xAF, 0xCF, 0x00, 0x10, 0x5A, 0x30, 0x5A, 0x2B}};

// The error interface the engine hands OnError.
class SaviErrorInfo {
 public:
  virtual ~SaviErrorInfo() = default;
  virtual SaviResult GetErrorCode(uint32_t& code) = 0;
};

// The notification object a scanner registers with its engine. Counted:
// made with 0, deletes itself when Release brings the count back to 0.
// It knows its scanner, so OnError reaches it from any thread.
class SaviNotifySink {
 public:
  // A new sink with count 0 (the caller's AddRef owns it).
  static SaviNotifySink* Create(VirusScanner* scanner);
  SaviNotifySink(const SaviNotifySink&) = delete;
  SaviNotifySink& operator=(const SaviNotifySink&) = delete;

  SaviResult QueryInterface(const Guid& iid, void** out);
  int32_t AddRef();
  int32_t Release();
  SaviResult OnFileFound(uint32_t token, const Guid& iid) { (void)token, (void)iid; return kSaviNotifyFirst; }
  SaviResult OnVirusFound(uint32_t token, const Guid& iid, void* results) {
    (void)token, (void)iid, (void)results;
    return kSaviNotifyContinue;
  }
  SaviResult OnError(uint32_t token, const Guid& iid, SaviErrorInfo* error);

 private:
  explicit SaviNotifySink(VirusScanner* scanner) : m_scanner(scanner) {}
  ~SaviNotifySink() = default;
  std::atomic<int32_t> m_count{0};
  VirusScanner* m_scanner;
};

// One result of a sweep.
class SweepResults {
 public:
  virtual ~SweepResults() = default;
  virtual SaviResult GetVirusName(std::string& name) = 0;
};

// The results of one SweepFile call, walked from the start after Reset.
class EnumSweepResults {
 public:
  virtual ~EnumSweepResults() = default;
  virtual SaviResult Reset() = 0;
  // kSaviOk with the next result, kSaviFalse when there is none.
  virtual SaviResult Next(std::unique_ptr<SweepResults>& result) = 0;
};

// A scanner's engine object.
class SaviEngine {
 public:
  virtual ~SaviEngine() = default;
  virtual SaviResult Initialise(const std::string& moniker) = 0;
  // Major in the high 16 bits, minor in the low 16 bits.
  virtual SaviResult GetVersion(uint32_t& version, const Guid& detailsIid) = 0;
  virtual SaviResult RegisterNotification(const Guid& iid, SaviNotifySink* sink, uint32_t token) = 0;
  virtual SaviResult LoadConfigDefaults() = 0;
  // type 3: the value is decimal text.
  virtual SaviResult SetConfigValue(const std::string& name, uint32_t type, const std::string& value) = 0;
  virtual SaviResult SweepFile(const std::string& path, const Guid& resultsIid,
                               std::unique_ptr<EnumSweepResults>& results) = 0;
  // Whether SweepMemory scans bytes held in memory; an engine that
  // cannot is handed files only.
  virtual bool SweepsMemory() const { return false; }
  // Scans bytes as SweepFile scans a file holding them; path names them
  // (nothing is read from it).
  virtual SaviResult SweepMemory(const std::string& bytes, const std::string& path, const Guid& resultsIid,
                                 std::unique_ptr<EnumSweepResults>& results) {
    (void)bytes, (void)path, (void)resultsIid;
    results.reset();
    return kSaviInvalidArg;
  }
  virtual SaviResult Terminate() = 0;
  // Names the engine and the options it scans with now: two engine
  // objects of the same identity give the same answer for the same
  // bytes. Empty (the default) when the object cannot tell: what it
  // found clean is then never taken as known (KnownClean).
  virtual std::string ScanIdentity() const { return {}; }
  // The system error of the last failed SweepFile (errno), 0 when none.
  virtual int LastSystemError() const = 0;
};

// Makes a scanner's engine object; a failure code and no object when it
// cannot be made.
using SaviEngineFactory = std::function<SaviResult(std::unique_ptr<SaviEngine>& engine)>;

// Sweep results held as a list of virus names (the libclamav layer, fakes).
class ListedSweepResults : public EnumSweepResults {
 public:
  explicit ListedSweepResults(std::vector<std::string> names) : m_names(std::move(names)) {}
  SaviResult Reset() override {
    m_next = 0;
    return kSaviOk;
  }
  SaviResult Next(std::unique_ptr<SweepResults>& result) override;

 private:
  std::vector<std::string> m_names;
  size_t m_next = 0;
};
