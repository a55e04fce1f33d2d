// EngineProcess: the virus engine's processes ("hmscan" beside the
// program) as the proxy sees them. One engine process per signature
// folder, shared by every scanner of the proxy: started at its first use
// (or by the preload at start-up), it loads the engine once and forks a
// scanner process, which scans one request at a time. The proxy hands the
// scanner each part as a descriptor (the workfile's, or a memory file
// holding the part's bytes) and gets the outcome back; a scanner that dies
// or does not answer within its bound costs that part alone (it is
// answered as a part that could not be read, with kScannerDiedError or
// kScannerHungError), the log says what happened, and the engine process
// forks another at once, its engine already loaded.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "enginescans.h"
#include "saviengine.h"

// How long one scan may take before the scanner counts as hung: the
// engine's own limit of one scan (60 s) and a margin. The environment
// variable HOLLOWMERE_SCAN_BOUND_MS sets another (tests).
inline constexpr int kEngineAnswerMs = 70000;
// How long the engine's load and compilation may take.
inline constexpr int kEngineLoadMs = 300000;
// The system errors a part is withheld with when the scanner died during
// its scan, did not answer in time, or could not be started.
inline constexpr int kScannerDiedError = ECONNRESET;
inline constexpr int kScannerHungError = ETIMEDOUT;
inline constexpr int kScannerNotStartedError = ECHILD;

class EngineProcess : public EngineScans {
 public:
  // The scanner of a signature folder (made at the first call, the same
  // object afterwards).
  static std::shared_ptr<EngineProcess> ForFolder(const std::string& folder);
  // Ends every scanner process (the program's stop); none starts again.
  static void StopAll();
  // Ends the scanner of folder: the next use starts a new one, whose
  // engine remembers no contents found clean. For benchmarks that must not
  // find a message's parts remembered from an earlier pass.
  static void Forget(const std::string& folder);
  // "<program folder>/hmscan".
  static std::string ProgramPath();

  EngineProcess(std::string folder, int answerMs);
  ~EngineProcess() override;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Starts the process when none runs and waits for its engine: true once
  // it is loaded; otherwise error says why (libclamav's message, or why
  // the process could not be started).
  bool Ready(std::string& error);
  ClamScanOutcome ScanFile(const std::string& path, const ClamScanOptions& options) const override;
  ClamScanOutcome ScanMemory(const std::string& bytes, const std::string& path,
                             const ClamScanOptions& options) const override;
  uint32_t EngineVersion() const override;
  // The scanner process's id now (0: none runs), and the engine
  // process's.
  int Pid() const;
  int EnginePid() const;

 private:
  struct Live;
  std::unique_ptr<Live> m_live;
};

// Makes engine objects over the scanner process of folder; the factory
// fails (kSaviNoSignatures) while the folder holds no usable signatures.
SaviEngineFactory EngineProcessFactory(const std::string& folder);
