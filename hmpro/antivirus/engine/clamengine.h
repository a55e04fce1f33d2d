// ClamEngine: the anti-virus engine over libclamav. A signature folder is
// loaded and compiled once per process and then shared, read only, by
// every thread of the process. The scanner process ("hmscan") scans with
// it for the proxy; the "sweep" program scans with it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <functional>

#include "enginescans.h"

struct cl_engine;

// Where the engine's log lines go (level as CEventLog's, the text); by
// default to the event log.
using ClamLogSink = std::function<void(int level, const std::string& text)>;

class ClamEngine : public EngineScans {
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

  // Lines libclamav and the scans log go to sink from now on (null: the
  // event log again).
  static void SetLogSink(ClamLogSink sink);

  ClamScanOutcome ScanFile(const std::string& path, const ClamScanOptions& options) const override;
  ClamScanOutcome ScanMemory(const std::string& bytes, const std::string& path,
                             const ClamScanOptions& options) const override;
  // Scans the whole of an open file from its start, as ScanFile scans the
  // file it opens; path only names it. The descriptor stays open.
  ClamScanOutcome ScanDescriptor(int fd, const std::string& path, const ClamScanOptions& options) const;
  uint32_t EngineVersion() const override { return Version(); }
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
