// Starting the scanner process, which loads the virus engine's compiled
// signatures, at start-up.
#include "enginepreload.h"

#include <string>

#include "appvalues.h"
#include "engineprocess.h"
#include "registry.h"
#include "signaturefiles.h"
#include "virusscanner.h"

EnginePreload::~EnginePreload() { Wait(); }

void EnginePreload::Start() {
  if (m_thread.joinable()) return;
  bool scan = true;
  int mode = kEngineSavi;
  std::string folder = DefaultSignatureFolder();
  {
    // Read as the scanner reads them: "Engine" overrides "VirusEngine".
    CRegistry key;
    if (key.OpenKey(SettingsCollection, "hmpro", "/antivirus", false)) {
      key.QueryValue("Scan", scan);
      key.QueryValue("VirusEngine", mode);
      key.QueryValue("Engine", mode);
      std::string path;
      if (key.QueryValue("SignaturePath", path)) folder = path;
      key.CloseKey();
    }
  }
  if (!scan || EffectiveEngineMode(mode) != kEngineSavi) return;
  m_thread = std::thread([folder] {
    std::string error;
    EngineProcess::ForFolder(folder)->Ready(error);
  });
}

void EnginePreload::Wait() {
  if (m_thread.joinable()) m_thread.join();
}
