// The scan of one workfile in each engine mode, the infection report (the
// notice part in the cleaned copy, "infection.txt", log lines), disposal
// and quarantine of the workfile, encrypted archives let through, and the
// update alert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "eventlog.h"
#include "knownclean.h"
#include "message.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "scannerprocess.h"
#include "utilities.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

// Engine 2 reads workfiles in pieces of this size.
constexpr size_t kCompatibilityPiece = 260;
// The line of "scan.txt" that names a virus, and where its name is looked
// for.
constexpr const char* kVirusLinePrefix = ">>> Virus";
constexpr size_t kVirusNameFrom = 9;

// Texts that end up in files, notices and log lines carry no control
// bytes (a virus name from a command-line scanner's output).
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  return text;
}

// Writes to the cleaned copy (nothing when there is none).
void Put(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Put(FILE* out, const char* format, ...) {
  if (!out) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(out, format, ap);
  va_end(ap);
}

// The virus names of the command-line scanner's output: the text between
// the first two single quotes from the tenth character of each ">>> Virus"
// line (empty when there are none).
std::vector<std::string> NamesFromScanOutput(FILE* f) {
  std::vector<std::string> names;
  std::string line;
  int c;
  auto take = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.compare(0, std::strlen(kVirusLinePrefix), kVirusLinePrefix) == 0) {
      std::string rest = line.size() > kVirusNameFrom ? line.substr(kVirusNameFrom) : "";
      size_t open = rest.find('\'');
      size_t close = open == std::string::npos ? std::string::npos : rest.find('\'', open + 1);
      names.push_back(close == std::string::npos ? "" : Printable(rest.substr(open + 1, close - open - 1)));
    }
    line.clear();
  };
  while ((c = fgetc(f)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') take();
  }
  if (!line.empty()) take();
  return names;
}

// Creates (replacing) the scanner output file, private to the user.
tw::UniqueFd CreateScanOutput(const std::string& path) {
  return tw::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kWorkfileMode));
}

const char* OrEmpty(const char* s) { return s ? s : ""; }

}  // namespace

bool VirusScanner::ScanFile(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                            const std::string* tnefPath) {
  m_encrypted = false;
  CEventLog log;
  log.LogEvent(LOG_INFO, "virus: Scanning %s in msg %s", FileNamePart(path).c_str(), OrEmpty(descriptor.spoolPath));
  if (m_engineMode == kEngineSavi) return ScanFileSavi(path, output, descriptor, tnefPath);
  if (m_engineMode == kEngineSweep) return ScanFileSweep(path, output, descriptor, tnefPath);
  return ScanFileCompatibility(path, output, descriptor, tnefPath);
}

bool VirusScanner::ScanFileSavi(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                                const std::string* tnefPath) {
  CEventLog log;
  // A file scan outside a message scan makes its engine object itself.
  if (!m_savi) {
    if (!InitSavi()) return false;
    ConfigureSavi();
  }
  // Contents the prescan of this message found clean, with an engine of
  // the same identity, are clean: the engine would answer as it did.
  if (m_memoryScan && m_memoryScan->IsInMemory() && m_knownClean && descriptor.spoolPath &&
      m_knownClean->Holds(descriptor.spoolPath, m_memoryScan->bytes(), m_savi->ScanIdentity())) {
    m_encrypted = false;
    m_reinitReported = false;
    return false;
  }
  // A re-initialisation the engine asks for is done at once and the file
  // scanned again; a second request quarantines it as a precaution.
  for (int attempt = 0;; ++attempt) {
    m_encrypted = false;
    std::unique_ptr<EnumSweepResults> results;
    // A workfile in memory is scanned there; when it is to be reported it
    // goes to disk first (deleted or quarantined like any other).
    if (m_memoryScan && m_memoryScan->IsInMemory() && !m_savi->SweepsMemory()) m_memoryScan->MoveToDisk();
    SaviResult hr = m_memoryScan && m_memoryScan->IsInMemory()
                        ? m_savi->SweepMemory(m_memoryScan->bytes(), path, kIidSweepResults, results)
                        : m_savi->SweepFile(path, kIidSweepResults, results);
    if (PassLockedArchive(hr != kSaviOk, path, descriptor) || hr == kSaviOk) {
      m_reinitReported = false;
      return false;
    }
    if (m_memoryScan) m_memoryScan->MoveToDisk();
    if (hr == kSaviVirusPresent) {
      ReportInfection(descriptor, results.get(), output, path, 0, tnefPath, ReportCall::Finding);
      return true;
    }
    if (hr == kSaviScanFailed) {
      if (m_encrypted) {
        ReportInfection(descriptor, nullptr, output, path, 0, tnefPath, ReportCall::Finding);
      } else {
        int error = m_savi->LastSystemError();
        if (error == 0) error = EIO;  // error 0 would read as a virus finding
        log.LogEvent(LOG_ERROR, "virus: Sophos SweepFile function unable to scan file due to system error %d", error);
        ReportInfection(descriptor, nullptr, output, path, error, tnefPath, ReportCall::Finding);
      }
      return true;
    }
    bool reinit = hr == kSaviReinitRequired || (hr == kSaviReinitPending && !m_reinitReported);
    if (reinit && attempt == 0) {
      if (hr == kSaviReinitPending) m_reinitReported = true;
      log.LogEvent(LOG_WARNING, "virus: Sophos SAVI re-initialisation required");
      if (ReinitialiseSavi()) continue;
      // No engine object now: the file could not be scanned.
      ReportInfection(descriptor, nullptr, output, path, static_cast<int>(hr), tnefPath, ReportCall::Finding);
      return true;
    }
    log.LogEvent(LOG_ERROR, "virus: Sophos SweepFile function returned error %08x", hr);
    ReportInfection(descriptor, nullptr, output, path, static_cast<int>(hr), tnefPath, ReportCall::Finding);
    return true;
  }
}

bool VirusScanner::ScanFileSweep(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                                 const std::string* tnefPath) {
  CEventLog log;
  std::string program = m_shortSweepFolder + "/sweep";
  auto notStarted = [&](int error) {
    log.LogEvent(LOG_ERROR, "virus: Unable to run Sophos sweep.exe, error %d", error);
    ReportInfection(descriptor, nullptr, output, path, error, tnefPath, ReportCall::Finding);
    return true;
  };
  // No folder, or no program in it: nothing is started anywhere else.
  if (m_shortSweepFolder.empty()) return notStarted(ENOENT);
  if (::access(program.c_str(), X_OK) != 0) return notStarted(errno);
  tw::UniqueFd scanOutput = CreateScanOutput(ScanOutputPath());
  if (!scanOutput.valid()) return notStarted(errno);

  std::string workfile = path;
  if (workfile.empty() || workfile[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) workfile = std::string(cwd) + "/" + workfile;
  }
  std::vector<std::string> argv = {program, "-nk", "-ss", "-nb"};
  std::string options = m_sweepOptions.empty() ? BuildSweepOptions() : m_sweepOptions;
  for (auto& o : SplitCommandLine(options)) argv.push_back(o);
  argv.push_back(workfile);  // one element, never read as an option: it begins with "/"

  RunOutcome run = RunAndWait(program, argv, scanOutput.get(), m_environment.sweepTimeoutMs);
  scanOutput.reset();
  int exitCode = 0;
  switch (run.end) {
    case RunEnd::NotStarted:
      return notStarted(run.systemError);
    case RunEnd::WaitFailed:
      log.LogEvent(LOG_ERROR, "virus: Unable to get sweep exit code, error %d", run.systemError);
      ReportInfection(descriptor, nullptr, output, path, run.systemError, tnefPath, ReportCall::Finding);
      return true;
    case RunEnd::TimedOut:
      log.LogEvent(LOG_ERROR, "virus: Timeout waiting for sweep.exe to complete");
      exitCode = kSweepTimeoutExitCode;
      break;
    case RunEnd::Exited:
      exitCode = run.exitCode;
      break;
  }
  m_encrypted = exitCode == 2;
  if (PassLockedArchive(exitCode != 0, path, descriptor) || exitCode == 0) return false;
  ReportInfection(descriptor, nullptr, output, path, exitCode > 3 ? exitCode : 0, tnefPath, ReportCall::Finding);
  return true;
}

bool VirusScanner::ScanFileCompatibility(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                                         const std::string* tnefPath) {
  bool whole = false;
  if (m_environment.readWorkfile) {
    whole = m_environment.readWorkfile(path);
  } else {
    tw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.valid()) {
      char piece[kCompatibilityPiece];
      for (;;) {
        ssize_t n = ::read(fd.get(), piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) whole = true;
        if (n <= 0) break;
      }
    }
  }
  if (whole) return false;
  // Blocked or taken away by the on-access scanner.
  tw::UniqueFd scanOutput = CreateScanOutput(ScanOutputPath());
  if (scanOutput.valid()) {
    static const char kLine[] = ">>> Virus 'unknown'\r\n";
    tw::WriteAll(scanOutput.get(), kLine, sizeof kLine - 1);
  }
  ReportInfection(descriptor, nullptr, output, path, 0, tnefPath, ReportCall::Finding);
  return true;
}

bool VirusScanner::ScanWorkfile(Workfile& workfile, FILE* output, const MessageDescriptor& descriptor) {
  if (m_pass == ScanPass::Prescan) {
    // The engine looks at the bytes; what it finds is the message scan's
    // to report.
    if (workfile.IsInMemory() && !workfile.bytes().empty() && m_savi && m_savi->SweepsMemory()) {
      std::unique_ptr<EnumSweepResults> results;
      m_encrypted = false;
      SaviResult hr = m_savi->SweepMemory(workfile.bytes(), workfile.path(), kIidSweepResults, results);
      if (hr == kSaviOk && !m_encrypted && m_knownClean && descriptor.spoolPath)
        m_knownClean->Add(descriptor.spoolPath, workfile.bytes(), m_savi->ScanIdentity());
    }
    return false;
  }
  // No bytes: the engine is handed the empty file, as it always was.
  if (workfile.IsInMemory() && workfile.bytes().empty()) workfile.MoveToDisk();
  if (!workfile.IsInMemory()) return ScanFile(workfile.path(), output, descriptor);
  m_memoryScan = &workfile;
  bool reported = ScanFile(workfile.path(), output, descriptor);
  m_memoryScan = nullptr;
  return reported;
}

bool VirusScanner::PassLockedArchive(bool failed, const std::string& path, const MessageDescriptor& descriptor) {
  if (!(m_encrypted && failed && m_passLockedArchives)) return false;
  CEventLog log;
  log.LogEvent(LOG_WARNING, "Encrypted archive %s from %s passed for delivery to %s", FileNamePart(path).c_str(),
               OrEmpty(descriptor.envelopeSender), OrEmpty(descriptor.envelopeRecipient));
  return true;
}

void VirusScanner::ReportInfection(const MessageDescriptor& descriptor, EnumSweepResults* results, FILE* output,
                                   const std::string& path, int error, const std::string* tnefPath,
                                   ReportCall call) {
  CEventLog log;
  m_unchanged = false;
  s_reportMayExist = true;

  // The report file: its lines are lost when it cannot be written, the
  // notice is not.
  const std::string reportPath = InfectionReportPath();
  bool existed = ::access(reportPath.c_str(), F_OK) == 0;
  StdioFile report;
  {
    int fd = ::open(reportPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kWorkfileMode);
    if (fd >= 0) report.reset(fdopen(fd, "ab"));
    if (fd >= 0 && !report) ::close(fd);
  }
  if (!report) log.LogEvent(LOG_ERROR, "virus: Unable to create %s", reportPath.c_str());
  if (report && !existed) Put(report.get(), "The virus scanner found the following issues:\r\n\r\n");

  bool resultsUsable = true;
  if (results) {
    SaviResult hr = results->Reset();
    if (hr != kSaviOk) {
      log.LogEvent(LOG_ERROR, "virus: Sophos EnumSweepResults->Reset returned %08x", hr);
      resultsUsable = false;
    }
  }

  const std::string name = FileNamePart(path);
  const std::string block = tnefPath ? FileNamePart(*tnefPath) : "";
  // "message" in log lines: the whole spool path when the engine object
  // named the viruses, its file name otherwise.
  const std::string spool = OrEmpty(descriptor.spoolPath);
  const std::string message = results ? spool : FileNamePart(spool);
  const bool component = tnefPath != nullptr && call == ReportCall::Finding;

  if (call == ReportCall::Finding && !(component && m_tnefComponentCount > 0)) {
    Put(output, "Content-Type: text/plain; charset=us-ascii;\r\n");
    Put(output, "\tname=\"Removed Attachment (%s).txt\"\r\n", name.c_str());
    Put(output, "Content-Transfer-Encoding: 7bit\r\n");
    Put(output, "Content-Disposition: attachment;\r\n");
    Put(output, "\tfilename=\"Removed Attachment (%s).txt\"\r\n", name.c_str());
    Put(output, "\r\n");
    Put(output, "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n");
    if (component)
      Put(output,
          "Microsoft TNEF block \"%s\" has been removed due to the following virus issues\r\n"
          "found in encapsulated attachments:\r\n\r\n",
          block.c_str());
    else if (m_encrypted)
      Put(output, "Attachment \"%s\" has been removed as it is an encrypted archive and cannot be virus scanned.\r\n\r\n",
          name.c_str());
    else if (error != 0)
      Put(output, "Attachment \"%s\" has been quarantined as a precaution due to internal error %d during scanning.\r\n",
          name.c_str(), error);
    else
      Put(output, "Attachment \"%s\" has been removed due to the following types\r\nof virus being found:\r\n\r\n",
          name.c_str());
  }
  if (component) ++m_tnefComponentCount;

  if (call == ReportCall::Finding) {
    if (m_encrypted) {
      if (component) {
        log.LogEvent(LOG_WARNING, "virus: %s, MS TNEF block %s component %s is an encrypted archive and cannot be scanned",
                     message.c_str(), block.c_str(), name.c_str());
        Put(report.get(), "\tMicrosoft TNEF block \"%s\" component %s is an encrypted archive and cannot be scanned\r\n",
            block.c_str(), name.c_str());
        Put(output, "\tUnable to scan encrypted component %s\r\n", name.c_str());
      } else {
        log.LogEvent(LOG_WARNING, "virus: %s, component %s is an encrypted archive and cannot be scanned",
                     message.c_str(), name.c_str());
        Put(report.get(), "\tAttachment \"%s\" is an encrypted archive and cannot be scanned.\r\n", name.c_str());
      }
    } else if (error != 0) {
      if (component) {
        Put(report.get(), "\tSystem error %08x occured whilst scanning MS TNEF block \"%s\" component %s.\r\n",
            static_cast<unsigned>(error), block.c_str(), name.c_str());
        Put(output, "\tSystem error %08x occured scanning component %s", static_cast<unsigned>(error), name.c_str());
        Put(output, "\r\n");
      } else {
        Put(report.get(), "\tSystem error %08x occured whilst scanning \"%s\".\r\n", static_cast<unsigned>(error),
            name.c_str());
      }
    } else {
      std::vector<std::string> names;
      if (results) {
        if (resultsUsable) {
          for (;;) {
            std::unique_ptr<SweepResults> one;
            if (results->Next(one) != kSaviOk || !one) break;
            std::string virus;
            SaviResult hr = one->GetVirusName(virus);
            if (hr != kSaviOk) {
              log.LogEvent(LOG_ERROR, "virus: Sophos SweepResults->GetVirusName returned %08x", hr);
              continue;
            }
            names.push_back(Printable(virus));
          }
        }
      } else {
        const std::string scanPath = ScanOutputPath();
        StdioFile scan(fopen(scanPath.c_str(), "rbe"));
        if (!scan)
          log.LogEvent(LOG_ERROR, "Unable to open %s", scanPath.c_str());
        else
          names = NamesFromScanOutput(scan.get());
      }
      for (const auto& virus : names) {
        if (component) {
          log.LogEvent(LOG_WARNING, "virus: %s, MS TNEF block %s component %s contains %s virus", message.c_str(),
                       block.c_str(), name.c_str(), virus.c_str());
          Put(report.get(), "\tMicrosoft TNEF block \"%s\" contains %s virus in component %s\r\n", block.c_str(),
              virus.c_str(), name.c_str());
          Put(output, "\t%s (in component %s)\r\n", virus.c_str(), name.c_str());
        } else {
          log.LogEvent(LOG_WARNING, "virus: %s, component %s contains %s virus", message.c_str(), name.c_str(),
                       virus.c_str());
          Put(report.get(), "\tAttachment \"%s\" contains %s virus\r\n", name.c_str(), virus.c_str());
          Put(output, "\t%s\r\n", virus.c_str());
        }
      }
    }
  }
  // A TNEF component's report ends here; the block's summary call ends
  // the notice.
  if (component) return;

  Put(output, "\r\n");
  if (!m_quarantine && error == 0 && !m_encrypted) {
    DeleteWorkfile(path);
    log.LogEvent(LOG_INFO, "virus: Infected workfile %s has been deleted", name.c_str());
    return;
  }
  std::string target = path;
  if (m_engineMode != kEngineCompatibility) {
    int moveError = 0;
    if (!QuarantineWorkfile(path, target, moveError)) {
      log.LogEvent(LOG_ERROR, "Unable to quarantine file, error %d", moveError);
      return;
    }
  }
  if (call == ReportCall::TnefSummary)
    Put(output, "The block has been quarantined as \"%s\".\r\n", FileNamePart(target).c_str());
  else
    Put(output, "The attachment has been quarantined as \"%s\".\r\n", FileNamePart(target).c_str());
  if (error != 0)
    log.LogEvent(LOG_INFO, "virus: Due to system error workfile has been quarantined to %s", target.c_str());
  else if (m_encrypted)
    log.LogEvent(LOG_INFO, "virus: Encrypted archive workfile has been quarantined to %s", target.c_str());
  else
    log.LogEvent(LOG_INFO, "virus: Infected workfile has been quarantined to %s", target.c_str());
}

bool VirusScanner::QuarantineWorkfile(const std::string& path, std::string& target, int& error) {
  MakeWorkFolder(m_quarantineFolder);
  const std::string base = m_quarantineFolder + "/" + FileNamePart(path);
  error = 0;
  for (int attempt = 0; attempt < kQuarantineTries; ++attempt) {
    // The first free name: the file's own, then "_001", "_002", ...; a
    // name taken meanwhile by another scan moves on to the next number.
    for (int n = 0; n <= kMaxWorkfileNumber; ++n) {
      std::string candidate = n == 0 ? base : tw::StrFormatC("%s_%03d", base.c_str(), n);
      if (candidate == path) continue;  // it already lies there under its own name
      struct stat st;
      if (::lstat(candidate.c_str(), &st) == 0) continue;
      if (tw::RenameNoReplace(path.c_str(), candidate.c_str())) {
        target = candidate;
        return true;
      }
      error = errno;
      if (error == EXDEV) {
        if (MoveWorkfile(path, candidate)) {
          target = candidate;
          return true;
        }
        break;
      }
      if (error != EEXIST) break;
    }
    tw::SleepMs(kQuarantineRetryMs);
  }
  return false;
}

void VirusScanner::CheckUpdateAlert() {
  if (!m_updateEnabled) return;
  if (!(tw::WildcardMatch(m_from, m_updateFrom.c_str()) && tw::WildcardMatch(m_subject, m_updateSubject.c_str())))
    return;
  CEventLog log;
  log.LogEvent(LOG_INFO, "virus: Virus alert email detected");
  // The command gets nothing of the message: no argument, no variable.
  std::vector<std::string> argv = SplitCommandLine(m_updateCommand);
  std::string program = argv.empty() ? "" : ResolveProgram(argv[0]);
  int pid = -1, error = ENOENT;
  if (!program.empty() && StartDetached(program, argv, pid, error))
    log.LogEvent(LOG_INFO, "virus: Command %s triggered successfully as process %08x", m_updateCommand.c_str(),
                 static_cast<unsigned>(pid));
  else
    log.LogEvent(LOG_ERROR, "virus: Unable to run command %s, error %d", m_updateCommand.c_str(), error);
}
