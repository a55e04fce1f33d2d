// The scan of one workfile in each engine mode, the infection report (the
// notice part in the cleaned copy, "infection.txt", log lines), disposal
// and quarantine of the workfile, encrypted archives let through, and the
// update alert.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "eventlog.h"
#include "platform/wsaerrors.h"
#include "infectionreport.h"
#include "keptfiles.h"
#include "knownclean.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "scannerprocess.h"
#include "spoolfiles.h"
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

// Writes text to a file (nothing when there is none).
void PutText(FILE* out, std::string_view text) {
  if (out && !text.empty()) fwrite(text.data(), 1, text.size(), out);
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
  log.LogEvent(LOG_INFO, "virus: Scanning %s in msg %s", LogText(FileNamePart(path)).c_str(),
               OrEmpty(descriptor.spoolPath));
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
        log.LogEvent(LOG_ERROR, "virus: Sophos SweepFile function unable to scan file due to system error %s",
                     tw::ErrnoText(error).c_str());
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
    log.LogEvent(LOG_ERROR, "virus: Unable to run Sophos sweep.exe, error %s", tw::ErrnoText(error).c_str());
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
      log.LogEvent(LOG_ERROR, "virus: Unable to get sweep exit code, error %s", tw::ErrnoText(run.systemError).c_str());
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
  log.LogEvent(LOG_WARNING, "Encrypted archive %s from %s passed for delivery to %s", LogText(FileNamePart(path)).c_str(),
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
  if (report && !existed) PutText(report.get(), kInfectionReportHeading);

  bool resultsUsable = true;
  if (results) {
    SaviResult hr = results->Reset();
    if (hr != kSaviOk) {
      log.LogEvent(LOG_ERROR, "virus: Sophos EnumSweepResults->Reset returned %08x", hr);
      resultsUsable = false;
    }
  }

  InfectionFinding finding;
  finding.kind = m_encrypted ? FindingKind::Encrypted : error != 0 ? FindingKind::ScanError : FindingKind::Virus;
  finding.name = FileNamePart(path);
  finding.block = tnefPath ? FileNamePart(*tnefPath) : "";
  finding.component = tnefPath != nullptr && call == ReportCall::Finding;
  finding.opensNotice = !(finding.component && m_tnefComponentCount > 0);
  finding.error = error;
  // "message" in log lines: the whole spool path when the engine object
  // named the viruses, its file name otherwise.
  const std::string spool = OrEmpty(descriptor.spoolPath);
  finding.message = results ? spool : FileNamePart(spool);
  if (finding.component) ++m_tnefComponentCount;

  auto emit = [&](const InfectionTexts& texts) {
    for (const auto& line : texts.log) log.LogEvent(line.level, "%s", line.text.c_str());
    PutText(report.get(), texts.report);
    PutText(output, texts.notice);
  };
  if (call != ReportCall::TnefSummary) {
    if (finding.kind == FindingKind::Virus) finding.viruses = VirusNames(results, resultsUsable);
    emit(BuildFindingTexts(finding));
  }
  // A TNEF component's report ends here; the block's summary call ends
  // the notice.
  if (finding.component) return;

  const NoticeEnd end = call == ReportCall::TnefSummary ? NoticeEnd::TnefBlock : NoticeEnd::Attachment;
  WorkfileFate fate = WorkfileFate::Quarantined;
  std::string target = path;
  int moveError = 0;
  if (call == ReportCall::FindingWithoutWorkfile) {
    fate = WorkfileFate::NoFile;
  } else if (!m_quarantine && finding.kind == FindingKind::Virus) {
    DeleteWorkfile(path);
    fate = WorkfileFate::Deleted;
  } else if (m_engineMode != kEngineCompatibility && !QuarantineWorkfile(path, target, moveError)) {
    fate = WorkfileFate::QuarantineFailed;
  }
  // A file kept in the state folder is named in its record, so the
  // start-up tidy can tell it from the folder's own files.
  const std::string stateFolder = StateFolder();
  if (fate == WorkfileFate::Quarantined && target.size() > stateFolder.size() + 1 &&
      target.compare(0, stateFolder.size() + 1, stateFolder + "/") == 0 &&
      target.find('/', stateFolder.size() + 1) == std::string::npos)
    RecordKeptFile(stateFolder, FileNamePart(target));
  emit(BuildEndTexts(finding.kind, end, finding.name, fate, target, moveError));
}

std::vector<std::string> VirusScanner::VirusNames(EnumSweepResults* results, bool resultsUsable) {
  CEventLog log;
  std::vector<std::string> names;
  if (results) {
    if (!resultsUsable) return names;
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
    return names;
  }
  const std::string scanPath = ScanOutputPath();
  StdioFile scan(fopen(scanPath.c_str(), "rbe"));
  if (!scan)
    log.LogEvent(LOG_ERROR, "Unable to open %s", scanPath.c_str());
  else
    names = NamesFromScanOutput(scan.get());
  return names;
}

bool VirusScanner::QuarantineWorkfile(const std::string& path, std::string& target, int& error) {
  MakeWorkFolder(m_quarantineFolder);
  const std::string base = m_quarantineFolder + "/" + FileNamePart(path);
  error = 0;
  for (int attempt = 0; attempt < kQuarantineTries; ++attempt) {
    error = 0;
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
    if (error == 0 || error == EEXIST) {
      // Every number is taken: a name of its own, made empty and then
      // replaced by the workfile.
      std::string unique = base;
      int fd = UniqueWorkfileName(unique);
      if (fd >= 0) {
        ::close(fd);
        if (::rename(path.c_str(), unique.c_str()) == 0) {
          target = unique;
          return true;
        }
        error = errno;
        ::unlink(unique.c_str());
        if (error == EXDEV && MoveWorkfile(path, unique)) {
          target = unique;
          return true;
        }
      } else {
        error = errno;
      }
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
    log.LogEvent(LOG_ERROR, "virus: Unable to run command %s, error %s", m_updateCommand.c_str(),
                 tw::ErrnoText(error).c_str());
}
