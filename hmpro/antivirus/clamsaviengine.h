// ClamSaviEngine: a scanner's engine object (SaviEngine) over the engine's
// scans (EngineScans): in the proxy the scanner process (EngineProcess),
// in tests and benchmarks the compiled engine in the process itself.
#pragma once

#include <memory>
#include <string>

#include "enginescans.h"
#include "saviengine.h"

class ClamSaviEngine : public SaviEngine {
 public:
  explicit ClamSaviEngine(std::shared_ptr<const EngineScans> engine) : m_engine(std::move(engine)) {}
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

  std::shared_ptr<const EngineScans> m_engine;
  SaviNotifySink* m_sink = nullptr;
  uint32_t m_token = 0;
  ClamScanOptions m_options;
  int m_lastError = 0;
  bool m_terminated = false;
};
