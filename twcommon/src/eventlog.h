// CEventLog: the daily event log, one text file a day in the log folder,
// "%s/%s%02d%02d%02d.log" (folder, prefix, year % 100, month, day), one
// line an event:
//   "%-8s %c %02d:%02d:%02d %08x " source, level letter, local time,
//   thread id; then the message; then CR LF.
// DebugX is what every catch-all handler calls; LOGEVENT is the rule
// scripts' log call. A CEventLogBatch gathers a thread's lines (one
// message's check) and writes them with one write.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

#include "scriptarg.h"
#include "twexport.h"
#include "twmutex.h"

// Level bits.
enum : unsigned short {
  LOG_ERROR = 0x1,
  LOG_WARNING = 0x2,
  LOG_INFO = 0x4,
  LOG_S = 0x8,
  LOG_IN = 0x10,
  LOG_OUT = 0x20,
  LOG_TRACE_OTHER = 0x40,   // protocol lines other than those to the client
  LOG_TRACE_CLIENT = 0x80,  // protocol lines to the client
  LOG_TRACE3 = 0x100,
  LOG_TRACE4 = 0x200,
  LOG_DEBUG = 0x400,
  LOG_BANG = 0x1000,
  LOG_SCRIPT = 0x2000,  // lines from rule scripts
};

// Masks of the "Logging" setting: 0 (and missing) → all but debug,
// 1 → errors, warnings, information, 2 → errors and warnings.
inline constexpr unsigned long kLogMaskDefault = 0x2007;
TW_EXPORT unsigned long LogMaskForSetting(unsigned long setting);

class TW_EXPORT CEventLog {
 public:
  explicit CEventLog(const char* source = nullptr);
  CEventLog(const CEventLog& other) = default;
  CEventLog& operator=(const CEventLog& other) = default;
  virtual ~CEventLog();

  // Creates the log folder (one level) and remembers folder, application
  // name and file prefix. Opens no file.
  static void Initialize(const char* folder, const char* app, const char* prefix);
  // Closes the day's file; the next line reopens it.
  static void Uninitialize();
  static void SetLogging(unsigned long mask);
  static unsigned long GetLogging();
  // Letter written for a level value.
  static char LevelLetter(unsigned short level);
  // Path of the day file for a time, "" before Initialize.
  static std::string FileNameFor(time_t when);
  // Replaces the clock (tests); null restores time().
  static void SetClock(time_t (*clock)());

  // False before Initialize or when the day's file cannot be opened; true
  // when written or when the level is masked out.
  bool LogEvent(unsigned short level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool LogEventV(unsigned short level, const char* format, va_list ap);
  // Logs text as it stands (never used as a format).
  bool LogText(unsigned short level, const char* text);

  const std::string& source() const { return m_source; }

  // Writes the lines this thread gathered in an open batch now.
  static bool FlushBatch();

 protected:
  // Switches to the file of the day of `now` if needed; whether one is open.
  static bool openFile(time_t now);
  // The same with `now` already broken down into local time.
  static bool openFile(time_t now, const struct tm& local);

 private:
  bool WriteLine(unsigned short level, const char* message);

  std::string m_source;
};

// While one is alive on a thread, that thread's lines are gathered in
// memory (each formatted, with its time, when it is logged) and written
// with one write when the outermost batch ends, when they reach
// kBatchFlushBytes, before an error line is written, or when the day
// changes, and when the thread waits for a peer (Socket) - or calls
// FlushBatch. Lines of one thread keep their order; another thread's lines
// come before or after a batch, never inside it. A crash loses at most the
// lines of the batch under way (one message's check, or a few messages of
// a collection) - except errors, which are written at once with
// everything gathered before them. Batches nest: only the outermost one
// writes.
class TW_EXPORT CEventLogBatch {
 public:
  // Gathered lines are written at this size without waiting for the end.
  static constexpr size_t kBatchFlushBytes = 64 * 1024;
  CEventLogBatch();
  ~CEventLogBatch();
  CEventLogBatch(const CEventLogBatch&) = delete;
  CEventLogBatch& operator=(const CEventLogBatch&) = delete;
};

// Logs "Exception trap - %s:%d" (file name part of the path) as an error.
TW_EXTERN_C void DebugX(const char* file, int line);
// The rule scripts' log call: the text of the first slot at level 0x2000.
TW_EXTERN_C int LOGEVENT(const ScriptArg* args);

// Catch-all helper: DEBUGX() reports the current file and line.
#define DEBUGX() DebugX(__FILE__, __LINE__)
