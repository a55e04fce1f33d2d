// CEventLog: the logging mask, the day file, writing whole lines, and the
// LOGEVENT script function; lines kept by a capture (eventlogcapture.h).
#include "eventlog.h"

#include "eventlogcapture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/textfmt.h"

namespace {

// Longest line written, line end included.
constexpr size_t kLineMax = 8192;
// The log holds protocol traces (user names, server texts, subjects): the
// folder is the user's alone, and so is every log file made in it.
constexpr mode_t kLogFolderMode = 0700;
constexpr mode_t kLogFileMode = 0600;

// Process-wide state of the log. Built on first use, so code that logs
// while other static objects are made finds it ready.
struct LogState {
  std::string path;  // log folder
  std::string app;   // name for objects without a source name
  std::string prefix;
  std::atomic<bool> init{false};
  std::atomic<unsigned long> mask{kLogMaskDefault};
  int fd = -1;
  int dayno = -1;
  int dayyear = -1;
  TWMutex mutex;
  // Guards app alone, for the lines of a capture, which take no other
  // lock of the log (Initialize holds both).
  TWMutex appMutex;
  std::atomic<time_t (*)()> clock{nullptr};
  bool reportedOpenFailure = false;

  ~LogState() {
    if (fd >= 0) ::close(fd);
  }
};

LogState& S() {
  static LogState state;
  return state;
}

// This thread's open batches and the lines they gathered, with the day
// (tm_year * 1000 + tm_yday) of the gathered lines.
struct Batch {
  int depth = 0;
  int day = -1;
  time_t when = 0;  // time of the last line gathered: its day's file takes them
  std::string lines;
};
thread_local Batch tBatch;
// This thread's open capture, if any, and the thread id its lines carry
// (0: its own).
thread_local EventLogLines* tCapture = nullptr;
thread_local unsigned long tLineThread = 0;

// The start of every line, "%-8s %c %02d:%02d:%02d %08lx " of the source
// name, level letter, time and thread; written by hand (this is most of a
// line's cost through printf) unless a field falls outside its usual
// width. Gives what FormatC would.
int LinePrefix(char* line, size_t size, const std::string& name, char letter, const struct tm& tm,
               unsigned long thread) {
  const size_t chars = std::strlen(name.c_str());  // as %s reads it
  const size_t pad = chars < 8 ? 8 - chars : 0;
  const size_t length = chars + pad + 22;  // " L HH:MM:SS XXXXXXXX "
  auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
  if (length >= size || !twoDigits(tm.tm_hour) || !twoDigits(tm.tm_min) || !twoDigits(tm.tm_sec) ||
      thread > 0xffffffffUL)
    return tw::FormatC(line, size, "%-8s %c %02d:%02d:%02d %08lx ", name.c_str(), letter, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, thread);
  char* p = line;
  std::memcpy(p, name.data(), chars);
  p += chars;
  std::memset(p, ' ', pad);
  p += pad;
  *p++ = ' ';
  *p++ = letter;
  *p++ = ' ';
  for (int v : {tm.tm_hour, tm.tm_min, tm.tm_sec}) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    *p++ = ':';
  }
  p[-1] = ' ';
  static const char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = kHex[(thread >> shift) & 0xf];
  *p++ = ' ';
  *p = '\0';
  return static_cast<int>(p - line);
}

// A format of plain text and "%s" conversions only (most of the filter's
// lines) filled in as printf would, cut to the buffer; false, with ap
// untouched, for any other format.
bool JoinTexts(char* out, size_t size, const char* format, va_list ap) {
  if (!format || size == 0) return false;
  for (const char* f = std::strchr(format, '%'); f; f = std::strchr(f + 2, '%'))
    if (f[1] != 's') return false;
  va_list args;
  va_copy(args, ap);
  size_t len = 0;
  auto put = [&](const char* text, size_t n) {
    n = std::min(n, size - 1 - len);
    std::memcpy(out + len, text, n);
    len += n;
  };
  for (const char* f = format; *f;) {
    const char* percent = std::strchr(f, '%');
    if (!percent) {
      put(f, std::strlen(f));
      break;
    }
    put(f, static_cast<size_t>(percent - f));
    const char* text = va_arg(args, const char*);
    if (!text) text = "(null)";
    put(text, std::strlen(text));
    f = percent + 2;
  }
  va_end(args);
  out[len] = '\0';
  return true;
}

// The local time of now, converted once per second on each thread: a
// check writes tens of lines a second, and the conversion was most of a
// line's cost after its text. A zone set anew (tzset) in that second
// changes the zone's names or offset and is converted afresh.
const struct tm& LocalTimeOf(time_t now) {
  struct Cached {
    time_t when = -1;
    long offset = 0;
    const char* names[2] = {nullptr, nullptr};
    struct tm tm {};
  };
  thread_local Cached cached;
  if (now != cached.when || timezone != cached.offset || tzname[0] != cached.names[0] ||
      tzname[1] != cached.names[1]) {
    localtime_r(&now, &cached.tm);
    cached.when = now;
    cached.offset = timezone;
    cached.names[0] = tzname[0];
    cached.names[1] = tzname[1];
  }
  return cached.tm;
}

time_t Now() {
  time_t (*clock)() = S().clock.load();
  return clock ? clock() : time(nullptr);
}

}  // namespace

unsigned long LogMaskForSetting(unsigned long setting) {
  switch (setting) {
    case 1: return 0x2007;
    case 2: return 0x2003;
    default: return 0x20C7;
  }
}

CEventLog::CEventLog(const char* source) : m_source(source ? source : "") {}

CEventLog::~CEventLog() = default;

void CEventLog::Initialize(const char* folder, const char* app, const char* prefix) {
  LogState& s = S();
  TWLock lock(s.mutex);
  s.path = folder ? folder : "";
  {
    TWLock appLock(s.appMutex);
    s.app = app ? app : "";
  }
  s.prefix = prefix ? prefix : "";
  if (!s.path.empty() && !tw::MakeFolders(s.path, kLogFolderMode))
    fprintf(stderr, "event log: cannot create the log folder %s: %s\n", s.path.c_str(),
            strerror(errno));
  // A log folder made by an earlier version (0755) is closed too; the
  // folders above it are left as they are.
  if (!s.path.empty()) ::chmod(s.path.c_str(), kLogFolderMode);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.dayno = -1;
  s.dayyear = -1;
  s.reportedOpenFailure = false;
  s.init = true;
}

void CEventLog::Uninitialize() {
  LogState& s = S();
  TWLock lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.dayno = -1;
  s.dayyear = -1;
}

void CEventLog::SetLogging(unsigned long mask) { S().mask = mask; }

unsigned long CEventLog::GetLogging() { return S().mask; }

void CEventLog::SetClock(time_t (*clock)()) { S().clock = clock; }

char CEventLog::LevelLetter(unsigned short level) {
  switch (level) {
    case 0x1: return 'E';
    case 0x2: return 'W';
    case 0x4: return 'I';
    case 0x8: return 'S';
    case 0x10: return '<';
    case 0x20: return '>';
    case 0x40:
    case 0x80:
    case 0x100:
    case 0x200: return '*';
    case 0x400: return 'D';
    case 0x1000: return '!';
    case 0x2000: return '~';
    default: return '!';
  }
}

std::string CEventLog::FileNameFor(time_t when) {
  LogState& s = S();
  TWLock lock(s.mutex);
  if (!s.init) return {};
  struct tm tm;
  localtime_r(&when, &tm);
  std::string name;
  tw::FormatPath(name, "%s/%s%02d%02d%02d.log", s.path.c_str(), s.prefix.c_str(),
                 tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return name;
}

bool CEventLog::openFile(time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  return openFile(now, tm);
}

bool CEventLog::openFile(time_t now, const struct tm& tm) {
  (void)now;
  LogState& s = S();
  TWLock lock(s.mutex);
  if (s.fd >= 0 && tm.tm_yday == s.dayno && tm.tm_year == s.dayyear) return true;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  std::string name;
  if (!tw::FormatPath(name, "%s/%s%02d%02d%02d.log", s.path.c_str(), s.prefix.c_str(),
                      tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday)) {
    if (!s.reportedOpenFailure)
      fprintf(stderr, "event log: the log file name in %s is too long\n", s.path.c_str());
    s.reportedOpenFailure = true;
    return false;
  }
  // A link planted under the day file's name is never followed.
  s.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, kLogFileMode);
  if (s.fd < 0) {
    if (!s.reportedOpenFailure)
      fprintf(stderr, "event log: cannot open %s: %s\n", name.c_str(), strerror(errno));
    s.reportedOpenFailure = true;
    return false;
  }
  s.dayno = tm.tm_yday;
  s.dayyear = tm.tm_year;
  return true;
}

bool CEventLog::LogEvent(unsigned short level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = LogEventV(level, format, ap);
  va_end(ap);
  return ok;
}

bool CEventLog::LogEventV(unsigned short level, const char* format, va_list ap) {
  LogState& s = S();
  if (!s.init) return false;
  if ((level & s.mask) == 0) return true;
  if (format && std::strcmp(format, "%s") == 0) {
    // The text as it stands (WriteLine cuts it to fit the line, which is
    // shorter than the formatting buffer), as printf would give it.
    const char* text = va_arg(ap, const char*);
    return WriteLine(level, text ? text : "(null)");
  }
  char message[kLineMax];
  if (!JoinTexts(message, sizeof message, format, ap) &&
      tw::VFormatC(message, sizeof message, format ? format : "", ap) < 0)
    message[0] = '\0';
  return WriteLine(level, message);
}

bool CEventLog::LogText(unsigned short level, const char* text) {
  LogState& s = S();
  if (!s.init) return false;
  if ((level & s.mask) == 0) return true;
  return WriteLine(level, text ? text : "");
}

bool CEventLog::FlushBatch() {
  Batch& b = tBatch;
  if (b.lines.empty()) return true;
  LogState& s = S();
  TWLock lock(s.mutex);
  bool ok = openFile(b.when) && tw::WriteAll(s.fd, b.lines.data(), b.lines.size());
  b.lines.clear();
  b.day = -1;
  return ok;
}

bool CEventLog::WriteLine(unsigned short level, const char* message) {
  LogState& s = S();
  time_t now = Now();
  const struct tm tm = LocalTimeOf(now);
  Batch& b = tBatch;
  EventLogLines* capture = tCapture;
  const bool gather = !capture && b.depth > 0 && level != LOG_ERROR;
  const int day = tm.tm_year * 1000 + tm.tm_yday;
  char line[kLineMax];
  // The line with its CR LF, in line; its length, or 0 when it cannot be
  // made.
  auto format = [&](const std::string& app) -> size_t {
    const std::string& name = m_source.empty() ? app : m_source;
    const unsigned long thread = tLineThread ? tLineThread : tw::CurrentThreadId();
    int n = LinePrefix(line, sizeof line, name, LevelLetter(level), tm, thread & 0xffffffffUL);
    if (n < 0) return 0;
    size_t len = static_cast<size_t>(n);
    if (len > sizeof line - 2) len = sizeof line - 2;
    // The message follows, cut to fit; a CR or LF inside it (texts from
    // servers and messages) would start a false line in the file.
    const size_t taken = strnlen(message, sizeof line - 2 - len);
    char* const text = line + len;
    std::memcpy(text, message, taken);
    for (char breakChar : {'\r', '\n'})
      for (char* q = text; (q = static_cast<char*>(std::memchr(q, breakChar, static_cast<size_t>(text + taken - q))));)
        *q++ = ' ';
    len += taken;
    line[len++] = '\r';
    line[len++] = '\n';
    return len;
  };
  if (capture) {
    // The capture is this thread's own, and its lines are written later,
    // to the file of their own day: the log's lock, held by other threads
    // across their writes, is not waited for.
    std::string app;
    if (m_source.empty()) {
      TWLock appLock(s.appMutex);
      app = s.app;
    }
    const size_t len = format(app);
    if (len == 0) return false;
    if (capture->days.empty() || capture->days.back().day != day) capture->days.push_back({day, now, {}});
    capture->days.back().text.append(line, len);
    capture->days.back().when = now;
    if (level == LOG_ERROR) capture->error = true;
    return true;
  }
  if (!b.lines.empty() && (!gather || day != b.day)) FlushBatch();
  TWLock lock(s.mutex);
  // The day's file is open (openFile's own first test, without taking the
  // lock again).
  if (!(s.fd >= 0 && tm.tm_yday == s.dayno && tm.tm_year == s.dayyear) && !openFile(now, tm)) return false;
  const size_t len = format(s.app);
  if (len == 0) return false;
  if (gather) {
    b.lines.append(line, len);
    b.day = day;
    b.when = now;
    return b.lines.size() < CEventLogBatch::kBatchFlushBytes || FlushBatch();
  }
  // One write per line: appends from other threads and processes never
  // land inside it.
  return tw::WriteAll(s.fd, line, len);
}

CEventLogBatch::CEventLogBatch() { ++tBatch.depth; }

CEventLogBatch::~CEventLogBatch() {
  if (--tBatch.depth == 0) CEventLog::FlushBatch();
}

namespace {
// Reaches the day file for lines written outside a CEventLog.
struct DayFile : CEventLog {
  using CEventLog::openFile;
};
}  // namespace

bool WriteEventLogLines(EventLogLines& lines) {
  bool ok = true;
  Batch& b = tBatch;
  const bool gather = b.depth > 0 && !lines.error;
  if (!b.lines.empty() && !gather) ok = CEventLog::FlushBatch();
  for (EventLogLines::Day& d : lines.days) {
    if (gather) {
      if (!b.lines.empty() && d.day != b.day) ok = CEventLog::FlushBatch() && ok;
      b.lines += d.text;
      b.day = d.day;
      b.when = d.when;
      continue;
    }
    LogState& s = S();
    TWLock lock(s.mutex);
    ok = DayFile::openFile(d.when) && tw::WriteAll(s.fd, d.text.data(), d.text.size()) && ok;
  }
  lines.clear();
  if (gather && b.lines.size() >= CEventLogBatch::kBatchFlushBytes) ok = CEventLog::FlushBatch() && ok;
  return ok;
}

CEventLogCapture::CEventLogCapture(EventLogLines& into) : m_previous(tCapture) { tCapture = &into; }

CEventLogCapture::~CEventLogCapture() { tCapture = m_previous; }

CEventLogThreadAs::CEventLogThreadAs(unsigned long threadId) : m_previous(tLineThread) { tLineThread = threadId; }

CEventLogThreadAs::~CEventLogThreadAs() { tLineThread = m_previous; }

void DebugX(const char* file, int line) {
  CEventLog log;
  log.LogEvent(LOG_ERROR, "Exception trap - %s:%d", tw::BaseName(file ? file : ""), line);
}

int LOGEVENT(const ScriptArg* args) {
  if (!args || !args[0].s) return 0;
  CEventLog log;
  log.LogText(LOG_SCRIPT, args[0].s);
  return 0;
}
