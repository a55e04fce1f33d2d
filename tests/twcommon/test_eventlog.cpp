// The event log: line layout, the logging mask, the day switch, threads
// and two processes appending, and logging before or without a folder.
#include <gtest/gtest.h>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "eventlog.h"
#include "eventlogcapture.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "platform/textfmt.h"
#include "testsupport.h"
#include "twsystem.h"

namespace {

// Holds the time the log reads through FakeClock. It is atomic because the log may read it from a
// thread other than the one that sets it.
std::atomic<time_t> g_now{0};
time_t FakeClock() { return g_now.load(); }

class EventLogTest : public ::testing::Test {
 protected:
  // UTC makes the times in lines and the day file names match the fixed TWDateTime values. Each
  // test starts with the real clock and the default mask, logging into a fresh folder with the
  // application name hmpro and the file prefix hm.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    CEventLog::SetClock(nullptr);
    CEventLog::SetLogging(kLogMaskDefault);
    CEventLog::Initialize(dir.path().c_str(), "hmpro", "hm");
  }
  void TearDown() override {
    CEventLog::Uninitialize();
    CEventLog::SetClock(nullptr);
  }
  // Gives the day file for the real clock. Tests that set FakeClock name their files from that
  // time instead.
  std::string TodayFile() const { return CEventLog::FileNameFor(time(nullptr)); }

  hmtest::TempDir dir;
};

// The source name is padded to 8 columns, then come the level letter, the time, an 8-digit hex
// thread id and the message. The CR stays on the line because ReadLines splits at LF.
TEST_F(EventLogTest, LineLayout) {
  CEventLog log("session");
  ASSERT_TRUE(log.LogEvent(LOG_INFO, "hello %d", 42));
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 1u);
  std::regex layout(R"(^session  I \d\d:\d\d:\d\d [0-9a-f]{8} hello 42\r$)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
  // The 8 source columns plus a blank put the level letter at index 9. Adding the letter, a blank,
  // 8 for the time, a blank, 8 for the id and a blank puts the message at 29. The same sums give
  // the id at 20 and " E " at substr(8, 3) in the tests below.
  EXPECT_EQ(lines[0][9], 'I');
}

TEST_F(EventLogTest, SourceColumn) {
  CEventLog nameless;
  CEventLog longName("twelve_chars");
  nameless.LogEvent(LOG_ERROR, "a");
  longName.LogEvent(LOG_ERROR, "b");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 11), "hmpro    E ");  // the application name stands in
  // A 12-character name is not cut; it pushes the rest of the line right by four.
  EXPECT_EQ(lines[1].substr(0, 15), "twelve_chars E ");
}

// Bits 0x40 to 0x200 all print '*'. A bit with no letter of its own (0x800) and a mix of bits
// (0x3) print '!', the same as 0x1000.
TEST_F(EventLogTest, LevelLetters) {
  const std::map<unsigned short, char> letters = {
      {0x1, 'E'},   {0x2, 'W'},   {0x4, 'I'},   {0x8, 'S'},    {0x10, '<'},
      {0x20, '>'},  {0x40, '*'},  {0x80, '*'},  {0x100, '*'},  {0x200, '*'},
      {0x400, 'D'}, {0x1000, '!'}, {0x2000, '~'}, {0x800, '!'}, {0x3, '!'}};
  for (auto [level, letter] : letters) EXPECT_EQ(CEventLog::LevelLetter(level), letter) << level;
}

TEST_F(EventLogTest, DefaultMaskWritesOnlyItsLevels) {
  CEventLog log("mask");
  for (unsigned short level : {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x2000})
    EXPECT_TRUE(log.LogEvent(level, "level %x", level));
  std::set<std::string> written;
  for (const auto& line : hmtest::ReadLines(TodayFile())) written.insert(line.substr(29));
  EXPECT_EQ(written, (std::set<std::string>{"level 1\r", "level 2\r", "level 4\r", "level 2000\r"}));
}

TEST_F(EventLogTest, LoggingSettingMasks) {
  // 0x20C7 is 0x2000 | 0x80 | 0x40 | 0x7. Setting 1 drops 0x80 and 0x40, and setting 2 also drops
  // 0x4, the info level.
  EXPECT_EQ(LogMaskForSetting(0), 0x20C7u);
  EXPECT_EQ(LogMaskForSetting(1), 0x2007u);
  EXPECT_EQ(LogMaskForSetting(2), 0x2003u);
  CEventLog::SetLogging(LogMaskForSetting(2));
  CEventLog log("mask");
  log.LogEvent(LOG_INFO, "dropped");
  log.LogEvent(LOG_WARNING, "kept");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// The log writes one file a day, named with the prefix and yymmdd. Two seconds past midnight the
// next line opens the next day's file.
TEST_F(EventLogTest, DayFileNameAndSwitch) {
  CEventLog::SetClock(&FakeClock);
  g_now = TWDateTime(2003, 3, 5, 23, 59, 59);
  CEventLog log("day");
  ASSERT_TRUE(log.LogEvent(LOG_INFO, "late"));
  g_now = g_now + 2;
  ASSERT_TRUE(log.LogEvent(LOG_INFO, "early"));
  // Same day of the year, a year later: a new file, not last year's.
  g_now = TWDateTime(2004, 3, 5, 12, 0, 0);
  g_now = g_now - 86400;  // 2004 is a leap year: 4 March has day number 63 like 5 March 2003
  ASSERT_TRUE(log.LogEvent(LOG_INFO, "next year"));
  EXPECT_EQ(hmtest::ListDir(dir.path()),
            (std::vector<std::string>{"hm030305.log", "hm030306.log", "hm040304.log"}));
  auto first = hmtest::ReadLines(dir / "hm030305.log");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find(" 23:59:59 "), std::string::npos);
  EXPECT_NE(hmtest::ReadLines(dir / "hm030306.log").at(0).find(" 00:00:01 "), std::string::npos);
}

// DebugX logs an error naming only the last part of the path, after either / or \, plus the line
// number. LOGEVENT writes script text at level '~' exactly as given, so its % sequences stay as
// they are. A null string writes nothing, which is why there are only two lines for three calls.
TEST_F(EventLogTest, DebugXAndScriptTextAreNotFormats) {
  DebugX("src/a/b\\c.cpp", 7);
  ScriptArg args[1];
  args[0].s = "100%s sure %n";
  LOGEVENT(args);
  ScriptArg none[1];
  none[0].s = nullptr;
  LOGEVENT(none);
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(8, 3), " E ");
  EXPECT_EQ(lines[0].substr(29), "Exception trap - c.cpp:7\r");
  EXPECT_EQ(lines[1].substr(8, 3), " ~ ");
  EXPECT_EQ(lines[1].substr(29), "100%s sure %n\r");
}

// The CR LF inside the message becomes blanks, so the text after it cannot pass for a line of its
// own.
TEST_F(EventLogTest, LineBreaksInsideAMessageStayOnOneLine) {
  CEventLog log("trace");
  log.LogEvent(LOG_INFO, "<s %s", "+OK hi\r\nfake  E 00:00:00 00000000 injected");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 1u);
}

TEST_F(EventLogTest, OverlongLineIsCutWithinTheBuffer) {
  CEventLog log("long");
  std::string big(20000, 'x');
  ASSERT_TRUE(log.LogEvent(LOG_INFO, "%s", big.c_str()));
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 1u);
  // The 20000 characters are cut so that the line with its CR is 8191 characters, which makes 8192
  // bytes with the LF.
  EXPECT_EQ(lines[0].size(), 8191u);
  EXPECT_EQ(lines[0].back(), '\r');
}

// Exercises the va_list entry point, LogEventV, with the same arguments that printf-style callers
// pass.
bool LogV(CEventLog& log, unsigned short level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = log.LogEventV(level, format, ap);
  va_end(ap);
  return ok;
}

// Formats the expected message with vsnprintf into an 8192-byte buffer, so it is cut at 8191
// characters like the log's own.
std::string Printed(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

// Each line as printf lays it out: source column, level, time and thread,
// then the message cut to fit the line buffer, CR LF.
TEST_F(EventLogTest, LinesAsPrintfLaysThemOut) {
  CEventLog::SetClock(&FakeClock);
  // Every offset below is under 86400, so all the lines of this test go into the one file for that
  // day.
  const time_t midnight = TWDateTime(2026, 12, 15, 0, 0, 0);
  const std::string longText(9000, 'm');
  const std::string longBroken = std::string(8100, 'm') + "\r\n" + std::string(200, 'm') + "\n";
  const char* texts[] = {"", "text", "50% off", longText.c_str(), "two\r\nlines\rand\nmore\r\n", longBroken.c_str(),
                         nullptr};
  // An empty name stands for a nameless log, which prints hmpro. The 9000-character name makes the
  // header alone longer than the line buffer.
  const std::string names[] = {"", "a", "seven77", "eight888", "nine99999", std::string(9000, 'n')};
  std::vector<std::string> want;
  for (int seconds : {0, 1, 59, 61, 3599, 3661, 43210, 86399}) {
    g_now = midnight + seconds;
    struct tm tm;
    time_t now = g_now.load();
    localtime_r(&now, &tm);
    for (const std::string& name : names) {
      CEventLog log(name.empty() ? nullptr : name.c_str());
      for (const char* text : texts) {
        for (const char* format : {"%s", "<%s>", "plain", "%s and %s", "%%s %s", "%5s|%.2s"}) {
          ASSERT_TRUE(LogV(log, LOG_WARNING, format, text, text));
          std::string line(8192, '\0');
          // Builds the header the way the log does. The thread id is masked to 32 bits so it fits
          // the 8 hex digits.
          int n = snprintf(line.data(), line.size(), "%-8s W %02d:%02d:%02d %08lx ",
                           (name.empty() ? "hmpro" : name.c_str()), tm.tm_hour, tm.tm_min, tm.tm_sec,
                           tw::CurrentThreadId() & 0xffffffffUL);
          // The line is capped at 8190 characters, which leaves room for the CR LF in an 8192-byte
          // line. With the 9000-character name the message adds nothing.
          line.resize(std::min<size_t>(static_cast<size_t>(n), 8190));
          std::string message = Printed(format, text, text);  // glibc prints a null text its own way
          // A CR or LF of the message would start a false line: a blank.
          for (const char* p = message.c_str(); *p && line.size() < 8190; ++p)
            line += (*p == '\r' || *p == '\n') ? ' ' : *p;
          want.push_back(line);
        }
      }
    }
  }
  auto lines = hmtest::ReadLines(CEventLog::FileNameFor(midnight));
  ASSERT_EQ(lines.size(), want.size());
  // The file must hold 8 times × 6 names × 7 texts × 6 formats = 2016 lines, each equal to its
  // expected line plus the CR.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(lines[i], want[i] + "\r") << i;
}

// Eight threads write 1000 lines each. Every line must match the whole pattern, so no line can
// hold pieces of another.
TEST_F(EventLogTest, ThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      CEventLog log("thread");
      for (int i = 0; i < kLines; ++i) log.LogEvent(LOG_INFO, "t%d n%d payload", t, i);
    });
  for (auto& th : threads) th.join();
  std::regex line(R"(^thread   I \d\d:\d\d:\d\d [0-9a-f]{8} t\d n\d+ payload\r$)");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

// Two separate processes of the log_writer helper append 3000 lines each to the same day file.
TEST_F(EventLogTest, TwoProcessesAppendWholeLines) {
  constexpr int kLines = 3000;
  tw::ChildProcess a, b;
  std::string tool = hmtest::BinPath("log_writer");
  ASSERT_TRUE(a.Start(tool, {tool, dir.path(), "hm", "alpha", std::to_string(kLines)}));
  ASSERT_TRUE(b.Start(tool, {tool, dir.path(), "hm", "beta", std::to_string(kLines)}));
  EXPECT_EQ(a.Wait(60000), 0);
  EXPECT_EQ(b.Wait(60000), 0);
  std::regex line(R"(^(alpha|beta) +I \d\d:\d\d:\d\d [0-9a-f]{8} (alpha|beta) line (\d+) with some text to make it longer\r$)");
  std::map<std::string, int> counts;
  for (const auto& l : hmtest::ReadLines(TodayFile())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    // The name column must match the name in the message, so a line cannot start in one process's
    // write and end in the other's.
    ASSERT_EQ(m[1], m[2]);
    ++counts[m[1]];
  }
  EXPECT_EQ(counts["alpha"], kLines);
  EXPECT_EQ(counts["beta"], kLines);
}

// A batch holds its lines until the outermost batch ends. The masked-out debug line is neither
// held nor written.
TEST_F(EventLogTest, BatchWritesItsLinesWhenItEnds) {
  CEventLog log("batch");
  {
    CEventLogBatch outer;
    log.LogEvent(LOG_INFO, "one");
    {
      CEventLogBatch inner;  // nested: only the outermost one writes
      log.LogEvent(LOG_WARNING, "two");
    }
    log.LogEvent(LOG_DEBUG, "masked out");
    log.LogEvent(LOG_INFO, "three");
    // Three lines are held while the outer batch is still open, and the file has none of them.
    EXPECT_TRUE(hmtest::ReadLines(TodayFile()).empty());
  }
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(29), "one\r");
  EXPECT_EQ(lines[1].substr(8, 3), " W ");
  EXPECT_EQ(lines[1].substr(29), "two\r");
  EXPECT_EQ(lines[2].substr(29), "three\r");
  log.LogEvent(LOG_INFO, "after");  // no batch: at once
  EXPECT_EQ(hmtest::ReadLines(TodayFile()).size(), 4u);
}

// An error inside a batch writes the held lines and then itself at once. The batch stays open, so
// the later line is held again and the count stays at 2.
TEST_F(EventLogTest, ErrorInABatchIsWrittenAtOnceAfterWhatCameBefore) {
  CEventLog log("batch");
  CEventLogBatch batch;
  log.LogEvent(LOG_INFO, "before");
  DebugX("x.cpp", 1);
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(29), "before\r");
  EXPECT_EQ(lines[1].substr(29), "Exception trap - x.cpp:1\r");
  log.LogEvent(LOG_INFO, "after");
  EXPECT_EQ(hmtest::ReadLines(TodayFile()).size(), 2u);
}

// A batch writes once its held bytes reach kBatchFlushBytes. Each line is 29 header characters,
// 1000 x's and CR LF, which is 1031 bytes. Fewer than 100 × 1031 bytes on disk shows that some
// lines are still held.
TEST_F(EventLogTest, LargeBatchIsWrittenBeforeItEnds) {
  CEventLog log("batch");
  CEventLogBatch batch;
  std::string text(1000, 'x');
  for (int i = 0; i < 100; ++i) log.LogEvent(LOG_INFO, "%s", text.c_str());
  size_t written = hmtest::ReadFile(TodayFile()).size();
  EXPECT_GE(written, CEventLogBatch::kBatchFlushBytes);
  EXPECT_LT(written, 100u * 1031u);
}

// Each held line keeps the time it was made with, so after the batch "late" lands in the 0305 file
// and "early" in the 0306 file.
TEST_F(EventLogTest, BatchOverMidnightKeepsEachLineInItsDaysFile) {
  CEventLog::SetClock(&FakeClock);
  g_now = TWDateTime(2003, 3, 5, 23, 59, 59);
  CEventLog log("day");
  {
    CEventLogBatch batch;
    log.LogEvent(LOG_INFO, "late");
    g_now = g_now + 2;
    log.LogEvent(LOG_INFO, "early");
  }
  EXPECT_EQ(hmtest::ListDir(dir.path()), (std::vector<std::string>{"hm030305.log", "hm030306.log"}));
  EXPECT_EQ(hmtest::ReadLines(dir / "hm030305.log").size(), 1u);
  EXPECT_EQ(hmtest::ReadLines(dir / "hm030306.log").size(), 1u);
}

// A capture keeps a thread's lines, every level, out of the file and out
// of an open batch; written later they land in order, each in its day's
// file, with the thread id they were made with.
TEST_F(EventLogTest, CapturedLinesAreWrittenInTheirTurn) {
  CEventLog::SetClock(&FakeClock);
  g_now = TWDateTime(2003, 3, 5, 23, 59, 59);
  CEventLog log("cap");
  EventLogLines kept;
  {
    CEventLogBatch batch;
    log.LogEvent(LOG_INFO, "first");
    {
      CEventLogCapture capture(kept);
      log.LogEvent(LOG_INFO, "kept late");
      DebugX("x.cpp", 2);  // an error is kept too
      g_now = g_now + 2;
      log.LogEvent(LOG_WARNING, "kept early");
    }
    log.LogEvent(LOG_INFO, "second");
  }
  // The DebugX call inside the capture marks the kept lines as holding an error.
  EXPECT_TRUE(kept.error);
  auto early = hmtest::ReadLines(dir / "hm030306.log");
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].substr(29), "second\r");
  // When the batch ends, only "first" is in the 0305 file and only "second" in the 0306 file; the
  // captured lines are not there yet.
  ASSERT_EQ(hmtest::ReadLines(dir / "hm030305.log").size(), 1u);
  // Writing the kept lines empties them and puts each one after what its day file already holds.
  EXPECT_TRUE(WriteEventLogLines(kept));
  EXPECT_TRUE(kept.empty());
  auto late = hmtest::ReadLines(dir / "hm030305.log");
  ASSERT_EQ(late.size(), 3u);
  EXPECT_EQ(late[1].substr(29), "kept late\r");
  EXPECT_EQ(late[2].substr(29), "Exception trap - x.cpp:2\r");
  early = hmtest::ReadLines(dir / "hm030306.log");
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[1].substr(8, 3), " W ");
  EXPECT_EQ(early[1].substr(29), "kept early\r");
}

// A capture is its thread's own: it never waits for another thread that
// holds the log while its write is held up (here the day's file is a pipe
// nobody reads yet, so that thread's open does not return).
TEST_F(EventLogTest, CaptureNeverWaitsForAWriterHeldUp) {
  const std::string fifo = TodayFile();
  // Opening a FIFO for writing blocks until some reader opens it, so the writer thread stays stuck
  // inside the log.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    CEventLog("held").LogEvent(LOG_INFO, "held up");
    writerDone = true;
  });
  // The writer is inside the log (it does not end by itself).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms the writer has still not come back.
  EXPECT_FALSE(writerDone);
  EventLogLines kept;
  auto captured = std::async(std::launch::async, [&kept] {
    CEventLogCapture capture(kept);
    return CEventLog("cap").LogEvent(LOG_INFO, "captured");
  });
  // The capture must finish within 5 seconds while the writer is still blocked. The result is
  // asserted only after the reader is opened and the writer is joined.
  const bool prompt = captured.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The pipe is opened for reading: the writer goes on, and ends.
  tw::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  // The writer is joined before any ASSERT can return, because destroying a joinable std::thread
  // calls std::terminate.
  writer.join();
  ASSERT_TRUE(prompt) << "the capture waited for the held-up writer";
  EXPECT_TRUE(captured.get());
  // The captured line sits in kept, under the single day it was made on.
  ASSERT_EQ(kept.days.size(), 1u);
  EXPECT_NE(kept.days[0].text.find("captured"), std::string::npos);
}

// Kept lines join an open batch, unless one of them is an error: then
// everything gathered before goes at once, with them.
TEST_F(EventLogTest, CapturedLinesJoinABatchUnlessTheyHoldAnError) {
  CEventLog log("cap");
  EventLogLines plain, failed;
  {
    CEventLogCapture capture(plain);
    log.LogEvent(LOG_INFO, "plain");
  }
  {
    CEventLogCapture capture(failed);
    log.LogEvent(LOG_ERROR, "failed");
  }
  CEventLogBatch batch;
  log.LogEvent(LOG_INFO, "gathered");
  // The plain kept lines join the open batch, so the file is still empty.
  WriteEventLogLines(plain);
  EXPECT_TRUE(hmtest::ReadLines(TodayFile()).empty());
  // The failed lines hold an error, so the batch goes first and then both kept sets follow in the
  // order they were written.
  WriteEventLogLines(failed);
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(29), "gathered\r");
  EXPECT_EQ(lines[1].substr(29), "plain\r");
  EXPECT_EQ(lines[2].substr(29), "failed\r");
}

// A helper's lines carry the id of the thread it works for.
TEST_F(EventLogTest, HelperLinesCarryTheThreadTheyWorkFor) {
  // CEventLogThreadAs makes the helper thread's line carry mine as its id, in columns 20 to 27.
  CEventLog log("as");
  const unsigned long mine = tw::CurrentThreadId();
  std::thread helper([&] {
    CEventLogThreadAs as(mine);
    log.LogEvent(LOG_INFO, "helper");
  });
  helper.join();
  log.LogEvent(LOG_INFO, "own");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20, 8), lines[1].substr(20, 8));
  EXPECT_EQ(lines[1].substr(20, 8), tw::StrFormatC("%08lx", mine & 0xffffffffUL));
}

// Eight threads each write 200 batches of 25 lines. Stepping through the file 25 lines at a time
// checks that each block is one whole batch, with its lines in order.
TEST_F(EventLogTest, ThreadsBatchesStayWholeAndInOrder) {
  constexpr int kThreads = 8, kBatches = 200, kLines = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      CEventLog log("thread");
      for (int b = 0; b < kBatches; ++b) {
        CEventLogBatch batch;
        for (int i = 0; i < kLines; ++i) log.LogEvent(LOG_INFO, "t%d b%d n%d payload", t, b, i);
      }
    });
  for (auto& th : threads) th.join();
  std::regex line(R"(^thread   I \d\d:\d\d:\d\d [0-9a-f]{8} t(\d) b(\d+) n(\d+) payload\r$)");
  auto lines = hmtest::ReadLines(TodayFile());
  ASSERT_EQ(lines.size(), size_t(kThreads * kBatches * kLines));
  std::vector<int> nextBatch(kThreads, 0);
  for (size_t k = 0; k < lines.size(); k += kLines) {
    // Each batch's lines stand together, in order, batches of a thread in order.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, line)) << lines[k];
    int t = std::stoi(m[1]), b = std::stoi(m[2]);
    // nextBatch counts, per thread, the batch expected next, so each thread's batches must appear
    // as 0, 1, 2 and so on.
    EXPECT_EQ(b, nextBatch[t]++);
    for (int i = 0; i < kLines; ++i) {
      ASSERT_TRUE(std::regex_match(lines[k + i], m, line)) << lines[k + i];
      ASSERT_EQ(std::stoi(m[1]), t);
      ASSERT_EQ(std::stoi(m[2]), b);
      ASSERT_EQ(std::stoi(m[3]), i);
    }
  }
}

// The helper run with "noinit" and no count never initializes the log. Its exit code is 0 only if
// LogEvent refused, and the folder stays empty.
TEST(EventLogLifecycle, NothingIsWrittenBeforeInitialize) {
  hmtest::TempDir dir;
  tw::ChildProcess p;
  std::string tool = hmtest::BinPath("log_writer");
  ASSERT_TRUE(p.Start(tool, {tool, dir.path(), "hm", "noinit"}));
  EXPECT_EQ(p.Wait(10000), 0);  // LogEvent returned false
  EXPECT_TRUE(hmtest::ListDir(dir.path()).empty());
}

TEST(EventLogLifecycle, UnwritableFolderDropsLinesAndGoesOn) {
  hmtest::TempDir dir;
  hmtest::WriteFile(dir / "file", "x");
  // A folder cannot be created under a plain file, so every write fails.
  std::string folder = dir / "file/log";  // a folder below a plain file cannot exist
  CEventLog::Initialize(folder.c_str(), "hmpro", "hm");
  CEventLog log("x");
  // A failed write returns false and the next one is tried again, not given up.
  EXPECT_FALSE(log.LogEvent(LOG_ERROR, "dropped"));
  EXPECT_FALSE(log.LogEvent(LOG_ERROR, "dropped again"));
  // Initializing again with a writable folder lets the same log object write.
  CEventLog::Initialize(dir.path().c_str(), "hmpro", "hm");
  EXPECT_TRUE(log.LogEvent(LOG_ERROR, "written"));
  // This test has no fixture, so it uninitializes the log itself.
  CEventLog::Uninitialize();
}

// The log holds protocol traces: a new log folder and every new log file
// are the user's alone (0700, 0600); an existing log folder made 0755 by
// an earlier version is closed, the folder above it is left as it was.
TEST_F(EventLogTest, LogFilesAndFolderAreTheUsersAlone) {
  // Returns only the permission bits of path.
  auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  struct Case {
    const char* what;
    bool existed;  // the log folder was there before, 0755
  } cases[] = {{"new folder", false}, {"folder of an earlier version", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hmtest::TempDir root;
    // The root is set to 0755 so that any change the log made to it would show.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    std::string folder = root.path() + "/data/log";
    if (c.existed) {
      ASSERT_EQ(mkdir((root.path() + "/data").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    CEventLog::Initialize(folder.c_str(), "hmpro", "hm");
    ASSERT_TRUE(CEventLog().LogEvent(LOG_ERROR, "x"));
    // A folder the log creates is 0700, and an existing 0755 log folder is brought down to 0700.
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(TodayFile()), 0600u);
    EXPECT_EQ(mode(root.path()), 0755u);  // not the log's to change
    if (c.existed) {
      EXPECT_EQ(mode(root.path() + "/data"), 0755u);
    }
    CEventLog::Uninitialize();
  }
}

// A link planted under the day file's name is never written through,
// whether it leads to a file elsewhere or to nothing yet.
TEST_F(EventLogTest, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* what;
    bool toExisting;
  } cases[] = {{"link to a file", true}, {"link to no file yet", false}};
  hmtest::TempDir elsewhere;
  std::string victim = elsewhere / "victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CEventLog::Uninitialize();
    ::unlink(TodayFile().c_str());
    ::unlink(victim.c_str());
    if (c.toExisting) hmtest::WriteFile(victim, "theirs\n");
    // The link takes the day file's name and points to victim, whether or not victim exists.
    ASSERT_EQ(::symlink(victim.c_str(), TodayFile().c_str()), 0);
    EXPECT_FALSE(CEventLog().LogEvent(LOG_ERROR, "planted"));
    if (c.toExisting)
      EXPECT_EQ(hmtest::ReadFile(victim), "theirs\n");
    else
      EXPECT_NE(::access(victim.c_str(), F_OK), 0);
    struct stat st {};
    // lstat looks at the link itself, which must still be a link and not a file put in its place.
    ASSERT_EQ(::lstat(TodayFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  ::unlink(TodayFile().c_str());
}

}  // namespace
