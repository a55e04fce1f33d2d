// The anti-virus engine over libclamav, loaded once and shared by the
// process.
#include "clamengine.h"

#include <clamav.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "eventlog.h"
#include "textcase.h"

namespace {

// Suffix libclamav puts on names from signature files that are not its
// vendor's.
constexpr const char* kUnofficialSuffix = ".UNOFFICIAL";
// Names libclamav gives an archive or document it cannot open for a
// password.
constexpr const char* kEncryptedPrefix = "Heuristics.Encrypted.";
// Names libclamav gives a file it stopped unpacking at one of its limits
// (CL_SCAN_HEURISTIC_EXCEEDS_MAX): what lies beyond was not scanned.
constexpr const char* kLimitsPrefix = "Heuristics.Limits.Exceeded.";

// libclamav's limits, set on every engine rather than left to the
// library's version. A file that reaches one is not passed as clean: the
// heuristic names it, and the scanner withholds it as unscannable.
// - Nesting: 17 levels of archives in archives (libclamav's own default);
//   mail has no use for more, and deeper nesting only hides content.
// - Files: 10,000 files unpacked from one attachment (its default).
// - Sizes: 100 MB for one unpacked file, 400 MB unpacked in all (its
//   defaults), far beyond what the proxy is asked to scan.
// - Time: 60 s for one attachment, as long as the command-line scanner
//   may take, so a scan that would hang the collection ends.
constexpr uint32_t kMaxRecursion = 17;
constexpr uint32_t kMaxFiles = 10000;
constexpr uint64_t kMaxFileSize = 100ull << 20;
constexpr uint64_t kMaxScanSize = 400ull << 20;
constexpr uint32_t kMaxScanTimeMs = 60000;

std::mutex gLogSinkMutex;
ClamLogSink& LogSink() {
  static ClamLogSink sink;
  return sink;
}

// One line of the engine's to its sink, else to the event log.
void EngineLog(int level, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(gLogSinkMutex);
    if (LogSink()) {
      LogSink()(level, text);
      return;
    }
  }
  CEventLog log;
  log.LogEvent(level, "%s", text.c_str());
}

std::once_flag gInitOnce;
int gInitResult = CL_SUCCESS;
std::mutex gEnginesMutex;
std::map<std::string, std::shared_ptr<const ClamEngine>>& Engines() {
  static std::map<std::string, std::shared_ptr<const ClamEngine>> engines;
  return engines;
}

// libclamav's own messages go to the event log (errors and warnings only:
// its information lines are for its own tools).
void LogLibraryMessage(enum cl_msg severity, const char* fullmsg, const char* msg, void* context) {
  (void)fullmsg, (void)context;
  if (severity == CL_MSG_INFO_VERBOSE || !msg) return;
  std::string text = msg;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  EngineLog(severity == CL_MSG_ERROR ? LOG_ERROR : LOG_WARNING, "virus: libclamav: " + text);
}

void InitLibrary() {
  std::call_once(gInitOnce, [] {
    cl_set_clcb_msg(LogLibraryMessage);
    gInitResult = cl_init(CL_INIT_DEFAULT);
  });
}

struct ScanContext {
  std::vector<std::string> names;
};

void CollectName(int fd, const char* virname, void* context) {
  (void)fd;
  if (!virname || !context) return;
  auto* ctx = static_cast<ScanContext*>(context);
  std::string name = virname;
  if (tw::EndsWithNoCase(name, kUnofficialSuffix)) name.resize(name.size() - std::strlen(kUnofficialSuffix));
  if (std::find(ctx->names.begin(), ctx->names.end(), name) == ctx->names.end()) ctx->names.push_back(name);
}

struct cl_scan_options ToClamOptions(const ClamScanOptions& o) {
  struct cl_scan_options opts;
  std::memset(&opts, 0, sizeof opts);
  opts.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
  opts.heuristic = CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC | CL_SCAN_HEURISTIC_EXCEEDS_MAX;
  // What a basic sweep looks into; a full sweep parses every format.
  opts.parse = CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ELF | CL_SCAN_PARSE_HTML;
  if (o.full) opts.parse = ~0u & ~CL_SCAN_PARSE_IMAGE_FUZZY_HASH;
  if (o.archives) opts.parse |= CL_SCAN_PARSE_ARCHIVE;
  else opts.parse &= ~CL_SCAN_PARSE_ARCHIVE;
  if (o.macros) opts.parse |= CL_SCAN_PARSE_OLE2 | CL_SCAN_PARSE_XMLDOCS;
  if (o.mail) opts.parse |= CL_SCAN_PARSE_MAIL;
  return opts;
}

bool IsEncryptedName(const std::string& name) { return tw::StartsWithNoCase(name, kEncryptedPrefix); }
bool IsLimitsName(const std::string& name) { return tw::StartsWithNoCase(name, kLimitsPrefix); }

// The error a limit's name stands for.
cl_error_t LimitError(const std::string& name) {
  const std::string which = name.substr(std::strlen(kLimitsPrefix));
  if (tw::StartsWithNoCase(which, "MaxRecursion")) return CL_EMAXREC;
  if (tw::StartsWithNoCase(which, "MaxFiles")) return CL_EMAXFILES;
  if (tw::StartsWithNoCase(which, "MaxScanTime")) return CL_ETIMEOUT;
  return CL_EMAXSIZE;
}

// Workfiles up to this size are read into memory and scanned from there:
// a map over a descriptor makes libclamav map and unmap an anonymous
// region per scan, and each unmap stops every processor the proxy's
// threads ran on. Larger files are scanned through their descriptor.
constexpr off_t kInMemoryScanLimit = 16 << 20;

struct FmapCloser {
  void operator()(cl_fmap_t* map) const { cl_fmap_close(map); }
};
using UniqueFmap = std::unique_ptr<cl_fmap_t, FmapCloser>;

// The whole of a regular file of 1 to kInMemoryScanLimit bytes read from
// fd (from its start, whatever its offset); false with errno set on a read error, false with
// errno 0 when the file is not one to read into memory.
bool ReadSmallFile(int fd, std::string& bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  errno = 0;
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kInMemoryScanLimit) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  // A file that grew while read is scanned through its descriptor.
  char extra;
  ssize_t more = ::pread(fd, &extra, 1, static_cast<off_t>(have));
  if (more != 0 || have == 0) {
    errno = 0;
    return false;
  }
  return true;
}

}  // namespace

ClamEngine::~ClamEngine() {
  if (m_engine) cl_engine_free(m_engine);
}

std::shared_ptr<const ClamEngine> ClamEngine::ForFolder(const std::string& folder, std::string& error) {
  InitLibrary();
  if (gInitResult != CL_SUCCESS) {
    error = cl_strerror(static_cast<cl_error_t>(gInitResult));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gEnginesMutex);
  auto& engines = Engines();
  auto found = engines.find(folder);
  if (found != engines.end()) return found->second;

  auto start = std::chrono::steady_clock::now();
  auto engine = std::make_shared<ClamEngine>(Key());
  engine->m_engine = cl_engine_new();
  if (!engine->m_engine) {
    error = "cl_engine_new failed";
    return nullptr;
  }
  cl_engine_set_clcb_virus_found(engine->m_engine, CollectName);
  cl_engine_set_num(engine->m_engine, CL_ENGINE_MAX_RECURSION, kMaxRecursion);
  cl_engine_set_num(engine->m_engine, CL_ENGINE_MAX_FILES, kMaxFiles);
  cl_engine_set_num(engine->m_engine, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(kMaxFileSize));
  cl_engine_set_num(engine->m_engine, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(kMaxScanSize));
  cl_engine_set_num(engine->m_engine, CL_ENGINE_MAX_SCANTIME, kMaxScanTimeMs);
  if (!ScratchFolder().empty()) cl_engine_set_str(engine->m_engine, CL_ENGINE_TMPDIR, ScratchFolder().c_str());
  unsigned int signatures = 0;
  cl_error_t rc = cl_load(folder.c_str(), engine->m_engine, &signatures, CL_DB_STDOPT);
  if (rc == CL_SUCCESS && signatures == 0) rc = CL_EMALFDB;
  if (rc == CL_SUCCESS) rc = cl_engine_compile(engine->m_engine);
  if (rc != CL_SUCCESS) {
    error = cl_strerror(rc);
    return nullptr;
  }
  engine->m_signatures = signatures;
  engine->m_loadMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  engines[folder] = engine;
  return engine;
}

void ClamEngine::Forget(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gEnginesMutex);
  Engines().erase(folder);
}

std::string ClamEngine::VersionText() {
  const char* v = cl_retver();
  return v ? v : "";
}

uint32_t ClamEngine::Version() {
  unsigned major = 0, minor = 0;
  std::sscanf(VersionText().c_str(), "%u.%u", &major, &minor);
  return (static_cast<uint32_t>(major & 0xFFFF) << 16) | (minor & 0xFFFF);
}

namespace {

// What a libclamav scan's return code, names and errno make of it.
ClamScanOutcome OutcomeOf(cl_error_t rc, ScanContext& ctx, const char* virname, int savedErrno) {
  ClamScanOutcome out;
  if (rc == CL_CLEAN) return out;
  if (rc == CL_VIRUS) {
    if (ctx.names.empty() && virname) CollectName(-1, virname, &ctx);
    std::vector<std::string> viruses;
    bool encrypted = false;
    std::string limit;
    for (const auto& n : ctx.names) {
      if (IsEncryptedName(n)) encrypted = true;
      else if (IsLimitsName(n)) limit = n;
      else viruses.push_back(n);
    }
    if (!viruses.empty()) {
      out.verdict = ClamScanOutcome::Verdict::Virus;
      out.names = std::move(viruses);
    } else if (!limit.empty()) {
      // Unpacking stopped at a limit: the rest was never looked at.
      out.verdict = ClamScanOutcome::Verdict::Failed;
      out.engineError = LimitError(limit);
      EngineLog(LOG_ERROR, "virus: libclamav stopped at its limit (" + limit + "), the file is not scanned whole");
    } else if (encrypted) {
      out.verdict = ClamScanOutcome::Verdict::Encrypted;
    } else {
      out.verdict = ClamScanOutcome::Verdict::Virus;
      out.names.push_back("unknown");
    }
    return out;
  }
  if (rc == CL_EOPEN || rc == CL_EREAD || rc == CL_EACCES || rc == CL_ESTAT) {
    out.verdict = ClamScanOutcome::Verdict::Unreadable;
    out.systemError = savedErrno ? savedErrno : EIO;
    return out;
  }
  out.verdict = ClamScanOutcome::Verdict::Failed;
  out.engineError = rc;
  return out;
}

// libclamav's name for the error of a failed outcome.
ClamScanOutcome Named(ClamScanOutcome out) {
  if (out.verdict == ClamScanOutcome::Verdict::Failed) {
    const char* name = cl_strerror(static_cast<cl_error_t>(out.engineError));
    out.engineErrorName = name ? name : "";
  }
  return out;
}

}  // namespace

void ClamEngine::SetLogSink(ClamLogSink sink) {
  std::lock_guard<std::mutex> lock(gLogSinkMutex);
  LogSink() = std::move(sink);
}

ClamScanOutcome ClamEngine::ScanFile(const std::string& path, const ClamScanOptions& options) const {
  ClamScanOutcome out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    out.verdict = ClamScanOutcome::Verdict::Unreadable;
    out.systemError = errno;
    return out;
  }
  out = ScanDescriptor(fd, path, options);
  ::close(fd);
  return out;
}

ClamScanOutcome ClamEngine::ScanDescriptor(int fd, const std::string& path, const ClamScanOptions& options) const {
  ClamScanOutcome out;
  ScanContext ctx;
  struct cl_scan_options opts = ToClamOptions(options);
  const char* virname = nullptr;
  unsigned long scanned = 0;
  std::string bytes;
  bool inMemory = ReadSmallFile(fd, bytes);
  if (!inMemory && errno != 0) {
    out.verdict = ClamScanOutcome::Verdict::Unreadable;
    out.systemError = errno;
    return out;
  }
  UniqueFmap map(inMemory ? cl_fmap_open_memory(bytes.data(), bytes.size()) : nullptr);
  // A descriptor is scanned from its start.
  if (!map) ::lseek(fd, 0, SEEK_SET);
  errno = 0;
  cl_error_t rc = map ? cl_scanmap_callback(map.get(), path.c_str(), &virname, &scanned, m_engine, &opts, &ctx)
                      : cl_scandesc_callback(fd, path.c_str(), &virname, &scanned, m_engine, &opts, &ctx);
  int savedErrno = errno;
  map.reset();
  return Named(OutcomeOf(rc, ctx, virname, savedErrno));
}

ClamScanOutcome ClamEngine::ScanMemory(const std::string& bytes, const std::string& path,
                                       const ClamScanOptions& options) const {
  ScanContext ctx;
  struct cl_scan_options opts = ToClamOptions(options);
  const char* virname = nullptr;
  unsigned long scanned = 0;
  UniqueFmap map(bytes.empty() ? nullptr : cl_fmap_open_memory(bytes.data(), bytes.size()));
  if (!map) {
    ClamScanOutcome out;
    out.verdict = ClamScanOutcome::Verdict::Failed;
    out.engineError = CL_EMAP;
    return Named(out);
  }
  errno = 0;
  cl_error_t rc = cl_scanmap_callback(map.get(), path.c_str(), &virname, &scanned, m_engine, &opts, &ctx);
  int savedErrno = errno;
  return Named(OutcomeOf(rc, ctx, virname, savedErrno));
}

namespace {

// A folder of this user's only, reached without a link: made when
// missing.
bool PrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool OnMemoryFileSystem(const std::string& folder) {
  constexpr unsigned long kTmpfsMagic = 0x01021994;
  struct statfs st {};
  return ::statfs(folder.c_str(), &st) == 0 && static_cast<unsigned long>(st.f_type) == kTmpfsMagic;
}

// libclamav makes a scratch folder per scan (and files in it for HTML,
// TNEF and archives): on a memory file system that costs no disk. The
// user's runtime folder, else the shared memory folder; none (libclamav's
// default) when neither is a memory file system or the folder in it is
// not a private one.
std::string PickScratchFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && OnMemoryFileSystem(runtime)) {
    std::string folder = std::string(runtime) + "/hollowmere-scan";
    if (PrivateFolder(folder)) return folder;
  }
  if (OnMemoryFileSystem("/dev/shm")) {
    std::string folder = "/dev/shm/hollowmere-scan-" + std::to_string(::geteuid());
    if (PrivateFolder(folder)) return folder;
  }
  return {};
}

}  // namespace

const std::string& ClamEngine::ScratchFolder() {
  static const std::string folder = PickScratchFolder();
  return folder;
}
