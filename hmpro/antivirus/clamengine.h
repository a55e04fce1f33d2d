// ClamEngine: the process's anti-virus engine over libclamav. A signature
// folder is loaded and compiled once per process and then shared, read
// only, by every scanner and thread; ClamSaviEngine answers a scanner's
// engine calls (SaviEngine) with it, and the "sweep" program scans with it
// too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "saviengine.h"

struct cl_engine;

// What one scan asks the engine to look into.
struct ClamScanOptions {
  bool archives = true;  // unpack archives
  bool full = true;      // every format the engine can parse
  bool macros = true;    // OLE2 documents and their macros
  bool mail = true;      // mail files, uuencoded text
};

// The outcome of one file scan.
struct ClamScanOutcome {
  enum class Verdict { Clean, Virus, Encrypted, Unreadable, Failed };
  Verdict verdict = Verdict::Clean;
  std::vector<std::string> names;  // viruses found (no duplicates)
  int systemError = 0;             // Unreadable: errno
  int engineError = 0;             // Failed: the libclamav code
};

class ClamEngine {
  // Only ForFolder makes engines.
  class Key {
    friend class ClamEngine;
    Key() = default;
  };

 public:
  explicit ClamEngine(Key) {}
  ~ClamEngine();
  ClamEngine(const ClamEngine&) = delete;
  ClamEngine& operator=(const ClamEngine&) = delete;

  // The compiled engine of a signature folder: loaded at the first call
  // for the folder, the same object afterwards. Null when the folder holds
  // no signatures the engine can load (error: libclamav's message).
  static std::shared_ptr<const ClamEngine> ForFolder(const std::string& folder, std::string& error);
  // The next ForFolder of the folder loads it afresh: a new engine, whose
  // cache of contents found clean is empty. Engines in use live on with
  // their holders. For benchmarks that must not find a message's parts
  // remembered from an earlier pass.
  static void Forget(const std::string& folder);
  // libclamav's version text ("1.4.6").
  static std::string VersionText();
  // Major in the high 16 bits, minor in the low 16 bits.
  static uint32_t Version();

  ClamScanOutcome ScanFile(const std::string& path, const ClamScanOptions& options) const;
  // Scans 1 or more bytes held in memory as ScanFile scans a file that
  // holds them; path only names them.
  ClamScanOutcome ScanMemory(const std::string& bytes, const std::string& path, const ClamScanOptions& options) const;
  // The folder libclamav makes its scratch files in ("" : its default).
  static const std::string& ScratchFolder();
  // Milliseconds its load and compilation took.
  double LoadMilliseconds() const { return m_loadMs; }
  unsigned SignatureCount() const { return m_signatures; }

 private:
  cl_engine* m_engine = nullptr;
  double m_loadMs = 0;
  unsigned m_signatures = 0;
};

// The folder of the project's own signature files beside the program
// ("<program folder>/signatures").
std::string DefaultSignatureFolder();

// Makes engine objects over the compiled engine of folder; the factory
// fails (kSaviNoSignatures) while the folder holds no usable signatures.
SaviEngineFactory ClamSaviEngineFactory(const std::string& folder);

// A scanner's engine object over a shared ClamEngine.
class ClamSaviEngine : public SaviEngine {
 public:
  explicit ClamSaviEngine(std::shared_ptr<const ClamEngine> engine) : m_engine(std::move(engine)) {}
  SaviResult Initialise(const std::string& moniker) override;
  SaviResult GetVersion(uint32_t& version, const Guid& detailsIid) override;
  SaviResult RegisterNotification(const Guid& iid, SaviNotifySink* sink, uint32_t token) override;
  SaviResult LoadConfigDefaults() override;
  SaviResult SetConfigValue(const std::string& name, uint32_t type, const std::string& value) override;
  SaviResult SweepFile(const std::string& path, const Guid& resultsIid,
                       std::unique_ptr<EnumSweepResults>& results) override;
  bool SweepsMemory() const override { return true; }
  SaviResult SweepMemory(const std::string& bytes, const std::string& path, const Guid& resultsIid,
                         std::unique_ptr<EnumSweepResults>& results) override;
  SaviResult Terminate() override;
  // The shared engine and the options of its scans.
  std::string ScanIdentity() const override;
  int LastSystemError() const override { return m_lastError; }
  const ClamScanOptions& Options() const { return m_options; }

 private:
  // A scan's outcome as the scanner is answered.
  SaviResult Answer(const ClamScanOutcome& outcome, std::unique_ptr<EnumSweepResults>& results);

  std::shared_ptr<const ClamEngine> m_engine;
  SaviNotifySink* m_sink = nullptr;
  uint32_t m_token = 0;
  ClamScanOptions m_options;
  int m_lastError = 0;
  bool m_terminated = false;
};
