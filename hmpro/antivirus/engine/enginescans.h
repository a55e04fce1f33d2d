// EngineScans: what scans a file's or a buffer's bytes for a scanner's
// engine object: the compiled libclamav engine in this process
// (ClamEngine), or the scanner process that holds it (EngineProcess). The
// options of one scan and its outcome travel between the two unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  std::string engineErrorName;     // Failed: libclamav's name for it (cl_strerror)
};

class EngineScans {
 public:
  virtual ~EngineScans() = default;
  virtual ClamScanOutcome ScanFile(const std::string& path, const ClamScanOptions& options) const = 0;
  // Scans 1 or more bytes held in memory as ScanFile scans a file that
  // holds them; path only names them.
  virtual ClamScanOutcome ScanMemory(const std::string& bytes, const std::string& path,
                                     const ClamScanOptions& options) const = 0;
  // libclamav's version: major in the high 16 bits, minor in the low 16.
  virtual uint32_t EngineVersion() const = 0;
};
