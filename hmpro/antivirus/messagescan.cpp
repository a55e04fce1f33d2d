// The message scan around the walk (messagewalk.cpp): the spool file
// opened and locked, the cleaned copy made and committed only when
// something was withheld, the copy taking the spool file's place, the
// prescan's walk into a stream that keeps nothing, and the workfiles the
// walk asks for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "appvalues.h"
#include "platform/wsaerrors.h"
#include "cleanedcopy.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "scanlinereader.h"
#include "spoolfiles.h"
#include "storedform.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

// Spool files up to this size are walked in memory.
constexpr off_t kInMemoryWalkLimit = 16 << 20;

// The spool file read into buffer when it is a regular one of at most
// kInMemoryWalkLimit bytes. False when it is to be read through its
// descriptor instead (also when it changed while read).
bool ReadSpoolForWalk(const tw::UniqueFd& fd, tw::ReadBuffer& buffer) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kInMemoryWalkLimit)
    return false;
  if (buffer.ReadFd(fd.get()) && buffer.Text().size() == static_cast<size_t>(st.st_size)) return true;
  buffer.Clear();
  return false;
}

// A read stream over a duplicate of the spool file's descriptor (fd
// stays open: it holds the lock).
StdioFile OpenSpoolStream(const tw::UniqueFd& fd) {
  int copy = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return StdioFile(nullptr);
  StdioFile file(fdopen(copy, "rb"));
  if (!file) close(copy);
  return file;
}

// A write-only stream that keeps nothing (the walk's copy in a prescan).
ssize_t DiscardWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

StdioFile OpenDiscardingStream() {
  cookie_io_functions_t io{nullptr, DiscardWrite, nullptr, nullptr};
  return StdioFile(fopencookie(nullptr, "w", io));
}

}  // namespace

int VirusScanner::ScanMessage(const MessageDescriptor& descriptor, std::string_view held) {
  std::lock_guard<std::mutex> lock(s_scanFilesMutex);
  CEventLog log;
  if (m_engineMode == kEngineSavi && !m_savi) InitSavi();
  if (!m_cleanedCopyPath.empty()) {
    DeleteWorkfile(m_cleanedCopyPath);
    m_cleanedCopyPath.clear();
  }
  if (!m_scan) return 1;
  m_lineEndLength = kScanLineEndLength;
  if (m_engineMode == kEngineSavi) {
    if (!m_savi) return 1;
    ConfigureSavi();
  } else if (m_engineMode == kEngineSweep) {
    m_sweepOptions = BuildSweepOptions();
  }
  m_cleanedCopyPath.clear();
  m_unchanged = true;
  // A message without Subject or From must not be judged by the last
  // message's.
  m_subject.clear();
  m_from.clear();
  // The report holds the findings of the message scanned last: it goes
  // when a scan of this process may have written it (or one before the
  // process began left it).
  if (s_reportMayExist.exchange(false)) unlink(InfectionReportPath().c_str());

  const char* spoolPath = descriptor.spoolPath ? descriptor.spoolPath : "";
  // The walk seeks back often (header continuations, delimiters): over
  // a descriptor each such seek is a system call, over the message in
  // memory none. A message too large to hold is read through its
  // descriptor. Bytes the caller holds under its lock are walked as they
  // are.
  const bool walkHeld = !held.empty() && held.size() <= static_cast<size_t>(kInMemoryWalkLimit);
  tw::UniqueFd spoolFd;
  tw::FileLock spoolLock;
  StdioFile spool;
  // The spool file's bytes stay in the scanner's buffer until the scan
  // ends; its room stays for the next message.
  std::string_view spoolBytes;
  struct BufferScope {
    tw::ReadBuffer& buffer;
    ~BufferScope() { buffer.Clear(); }
  } bufferScope{m_spoolBuffer};
  if (!walkHeld) {
    spoolFd = tw::OpenRetry(spoolPath, O_RDONLY, 0, kSpoolOpenTries, kSpoolOpenRetryMs);
    if (!spoolFd.valid() ||
        !spoolLock.Acquire(spoolFd.get(), tw::FileLock::Shared, kSpoolOpenTries, kSpoolOpenRetryMs)) {
      log.LogEvent(LOG_ERROR, "virus: Unable to open %s", spoolPath);
      return 1;
    }
    // The message in memory is walked from there; only a message too
    // large to hold (or one that changed while read) gets a stream.
    if (ReadSpoolForWalk(spoolFd, m_spoolBuffer))
      spoolBytes = m_spoolBuffer.Text();
    else
      spool = OpenSpoolStream(spoolFd);
    if (spoolBytes.empty() && !spool) {
      log.LogEvent(LOG_ERROR, "virus: Unable to open %s", spoolPath);
      return 1;
    }
  }
  const std::string_view inMemory = walkHeld ? held : spoolBytes;

  // The cleaned copy: built in memory, and written to its file only when
  // it is to replace the spool file; never through a link, never over a
  // file of another kind (a leftover of this name, the copy of an earlier
  // scan, is looked at only then: a clean message costs no look-up).
  std::string copyPath = std::string(spoolPath) + "_vtmp";
  CleanedCopy copy(copyPath);
  if (!copy.stream()) {
    log.LogEvent(LOG_ERROR, "virus: Unable to create %s", copyPath.c_str());
    return 1;
  }

  m_memoryWorkfiles = MemoryWorkfiles::Unknown;
  if (!inMemory.empty()) {
    // The message in memory is read without a stdio call per byte.
    ScanLineReader in(inMemory, m_lineEndLength);
    WalkPart(descriptor, m_mimeTypes, in, copy.stream(), DelimiterStack(), 0);
  } else {
    ScanMimePart(descriptor, m_mimeTypes, spool.get(), copy.stream(), nullptr);
  }
  m_memoryWorkfiles = MemoryWorkfiles::No;

  // A copy that could not be written whole must never replace the
  // message; the copy of an unchanged message is never written.
  bool createFailed = false;
  bool written = true;
  if (m_unchanged)
    copy.Discard();
  else
    written = copy.Commit(createFailed);
  int writeError = errno;
  spoolLock.Release();
  spool.reset();
  spoolFd.reset();
  CheckUpdateAlert();
  if (!written) {
    if (createFailed)
      log.LogEvent(LOG_ERROR, "virus: Unable to create %s", copyPath.c_str());
    else
      log.LogEvent(LOG_ERROR, "virus: Unable to write %s, error %s", copyPath.c_str(), tw::ErrnoText(writeError).c_str());
    return 1;
  }
  if (!m_unchanged) m_cleanedCopyPath = copyPath;
  return m_unchanged ? 1 : 0;
}

void VirusScanner::Prescan(const MessageDescriptor& descriptor, std::string_view message) {
  if (!m_scan || m_engineMode != kEngineSavi || m_leaveWorkfile || message.empty() || message.size() > kPrescanLimit)
    return;
  if (!m_savi && !InitSavi()) return;
  if (!m_savi || !m_savi->SweepsMemory()) return;
  // The options the message scan sets: what the engine remembers as
  // clean was looked at as closely as the message scan would look.
  ConfigureSavi();
  struct PassScope {
    ScanPass& pass;
    ~PassScope() { pass = ScanPass::Message; }
  } scope{m_pass};
  m_pass = ScanPass::Prescan;
  m_lineEndLength = kScanLineEndLength;
  m_unchanged = true;
  m_subject.clear();
  m_from.clear();
  // The walk writes its copy as the message scan does, into a stream
  // that keeps nothing: nothing is ever reported into it.
  StdioFile sink = OpenDiscardingStream();
  if (!sink) return;
  m_memoryWorkfiles = MemoryWorkfiles::Yes;
  ScanLineReader in(message, m_lineEndLength);
  WalkPart(descriptor, m_mimeTypes, in, sink.get(), DelimiterStack(), 0);
  m_memoryWorkfiles = MemoryWorkfiles::No;
}

bool VirusScanner::ReplaceMessage(const MessageDescriptor& descriptor) {
  CEventLog log;
  std::string spoolPath = descriptor.spoolPath ? descriptor.spoolPath : "";
  if (m_cleanedCopyPath.empty() || spoolPath.empty()) return false;
  std::string copyPath = m_cleanedCopyPath;
  m_cleanedCopyPath.clear();
  // The copy takes the spool file's place in one rename: the message is
  // the old one or the cleaned one, never none. A copy that is not a
  // whole stored message is not used.
  long long length = 0;
  if (!tw::StoredFileComplete(copyPath, length)) {
    log.LogEvent(LOG_ERROR, "virus: Unable to move file from %s to %s, error %s", copyPath.c_str(), spoolPath.c_str(),
                 tw::ErrnoText(EINVAL).c_str());
    DeleteWorkfile(copyPath);
    return false;
  }
  if (rename(copyPath.c_str(), spoolPath.c_str()) != 0) {
    log.LogEvent(LOG_ERROR, "virus: Unable to move file from %s to %s, error %s", copyPath.c_str(), spoolPath.c_str(),
                 tw::ErrnoText(errno).c_str());
    DeleteWorkfile(copyPath);
    return false;
  }
  size_t slash = spoolPath.rfind('/');
  tw::SyncFolder(slash == std::string::npos ? std::string(".") : spoolPath.substr(0, slash));
  return true;
}

StdioFile VirusScanner::OpenNamedWorkfile(const std::string& name, std::string& path) const {
  const std::string folder = WorkfileFolder();
  path = folder + "/" + SafeWorkfileName(name);
  StdioFile file = OpenUniqueWorkfile(path);
  if (!file) {
    path = folder + "/" + kUnnamedAttachment;
    file = OpenUniqueWorkfile(path);
  }
  return file;
}

Workfile VirusScanner::OpenPartWorkfile(const std::string& name) const {
  std::string path;
  // A prescan's workfiles stay in memory; the name only names them.
  if (m_pass == ScanPass::Prescan) return Workfile::InMemoryOnly(WorkfileFolder() + "/" + SafeWorkfileName(name));
  if (m_memoryWorkfiles == MemoryWorkfiles::Unknown)
    m_memoryWorkfiles = MemoryWorkfilesPossible() ? MemoryWorkfiles::Yes : MemoryWorkfiles::No;
  if (m_memoryWorkfiles == MemoryWorkfiles::Yes && FreeWorkfileName(name, path)) return Workfile::InMemory(path);
  StdioFile file = OpenNamedWorkfile(name, path);
  return Workfile::OnDisk(std::move(file), path);
}

bool VirusScanner::FreeWorkfileName(const std::string& name, std::string& path) const {
  path = WorkfileFolder() + "/" + SafeWorkfileName(name);
  return FindFreeWorkfileName(path);
}

bool VirusScanner::MemoryWorkfilesPossible() const {
  if (m_engineMode != kEngineSavi || !m_savi || !m_savi->SweepsMemory() || m_leaveWorkfile) return false;
  // A folder that is missing or closed to us makes every workfile fail,
  // as it would on disk.
  return access(WorkfileFolder().c_str(), W_OK | X_OK) == 0;
}

