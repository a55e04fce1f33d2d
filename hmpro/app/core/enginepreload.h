// The virus engine's scanner process, started once the program starts
// rather than at the first scan of the first collection.
#pragma once

#include <thread>

// Starts the scanner process of the signature folder (which loads and
// compiles the engine) on a thread of its own when the settings scan mail
// with the engine (a scanner's own settings: "/antivirus" "Scan",
// "VirusEngine", "Engine", "SignaturePath"). A scan that comes before the
// load has ended waits for it, as it would for its own start; a folder
// that cannot be loaded is left for the scanner, which reports it. Nothing
// is logged here beyond the scanner process's own lines. The destructor
// waits for the load.
class EnginePreload {
 public:
  EnginePreload() = default;
  ~EnginePreload();
  EnginePreload(const EnginePreload&) = delete;
  EnginePreload& operator=(const EnginePreload&) = delete;
  void Start();
  void Wait();

 private:
  std::thread m_thread;
};
