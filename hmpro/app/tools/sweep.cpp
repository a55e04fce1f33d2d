// sweep: the command-line scanner of engine mode 1, on the same engine
// layer as the in-process engine.
//   sweep [-nk] [-ss] [-nb] [-ARCHIVE|-NARCHIVE] [-SC] [-F] [-UUE]
//         [-sigs=FOLDER] FILE...
// Prints ">>> Virus 'NAME' found in file PATH" for every virus found.
// Exit codes: 0 clean; 1 a virus found; 2 an encrypted archive that could
// not be scanned (and no virus); 4 no signature files could be loaded; 5 a
// file could not be read; 6 the engine failed; 64 a wrong command line.
// Signatures: "signatures" beside the program unless -sigs= says.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clamengine.h"
#include "signaturefiles.h"
#include "textcase.h"

namespace {

enum ExitCode { kClean = 0, kVirus = 1, kEncrypted = 2, kNoSignatures = 4, kUnreadable = 5, kEngineFailed = 6, kUsage = 64 };

}  // namespace

int main(int argc, char** argv) {
  ClamScanOptions options;
  std::string signatures = DefaultSignatureFolder();
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.empty()) continue;
    if (a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (tw::EqualsNoCase(a, "-ARCHIVE")) options.archives = true;
    else if (tw::EqualsNoCase(a, "-NARCHIVE")) options.archives = false;
    else if (tw::EqualsNoCase(a, "-F")) options.full = true;
    else if (tw::EqualsNoCase(a, "-UUE")) options.mail = true;
    else if (tw::StartsWithNoCase(a, "-sigs=")) signatures = a.substr(6);
    else if (tw::EqualsNoCase(a, "-nk") || tw::EqualsNoCase(a, "-ss") || tw::EqualsNoCase(a, "-nb") ||
             tw::EqualsNoCase(a, "-SC")) {
      // Quiet, no pauses, no boot sectors, sub-folders: nothing to do here.
    } else {
      fprintf(stderr, "sweep: unknown option %s\n", a.c_str());
      return kUsage;
    }
  }
  if (files.empty()) {
    fprintf(stderr, "usage: sweep [options] FILE...\n");
    return kUsage;
  }
  std::string error;
  auto engine = ClamEngine::ForFolder(signatures, error);
  if (!engine) {
    fprintf(stderr, "sweep: no signatures in %s: %s\n", signatures.c_str(), error.c_str());
    return kNoSignatures;
  }
  int worst = kClean;
  bool virus = false, encrypted = false;
  for (const auto& f : files) {
    ClamScanOutcome out = engine->ScanFile(f, options);
    switch (out.verdict) {
      case ClamScanOutcome::Verdict::Clean:
        break;
      case ClamScanOutcome::Verdict::Virus:
        virus = true;
        for (const auto& n : out.names) printf(">>> Virus '%s' found in file %s\n", n.c_str(), f.c_str());
        break;
      case ClamScanOutcome::Verdict::Encrypted:
        encrypted = true;
        break;
      case ClamScanOutcome::Verdict::Unreadable:
        fprintf(stderr, "sweep: cannot read %s: %s\n", f.c_str(), strerror(out.systemError));
        worst = kUnreadable;
        break;
      case ClamScanOutcome::Verdict::Failed:
        fprintf(stderr, "sweep: engine error %d on %s\n", out.engineError, f.c_str());
        if (worst == kClean) worst = kEngineFailed;
        break;
    }
  }
  fflush(stdout);
  if (virus) return kVirus;
  if (worst != kClean) return worst;
  return encrypted ? kEncrypted : kClean;
}
