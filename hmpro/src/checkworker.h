// CheckWorker: the threads that check a session's whole-fetched messages
// while the session goes on reading the server's next answers. It begins
// the checks in the order the session hands them over, one a lane (the
// judge's Lanes(), at most kCheckLanes), each lane on a thread of its own;
// the sections of a check the judge marks with its CheckTurn follow message
// order across the lanes, and the session takes each verdict, in turn,
// before it acts on the message (or checks anything itself). The session hands over the next messages' checks before
// it has taken the verdicts before them, so the worker goes on to them at
// once rather than waiting for the session's turn, and the session, once
// it has nothing else to do, sleeps until several verdicts wait for it
// (one wake-up for several messages).
// Which thread runs what, and under which lock: docs/design/threads.md.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventlogcapture.h"
#include "messagesource.h"
#include "proxytimings.h"

class MessageJudge;

// What a session answers for a message that was fetched whole into its
// spool file: its size as the session knows it, never header-only, and
// nothing to download.
class WholeMessageSource : public MessageSource {
 public:
  explicit WholeMessageSource(int size, bool archived = false) : m_size(size), m_archived(archived) {}
  int MessageSize() const override { return m_size; }
  bool MessageHeaderOnly() const override { return false; }
  bool DownloadWholeMessage() override { return true; }
  bool MessageArchived() const override { return m_archived; }

 private:
  int m_size;
  bool m_archived;
};

// Checks handed over ahead of the session's turn: the worker goes on with
// them while the session acts on the verdicts before them, and while it
// waits to be scheduled again (on a busy machine a wake-up takes
// milliseconds, several checks' time). Every one of them is a spooled
// answer read ahead (kReadAheadAnswers).
inline constexpr size_t kChecksQueued = 32;
// Verdicts a waiting session is woken for together (or fewer, when the
// worker has nothing more to begin): it acts on them one after the other
// and hands over the next checks while the worker goes on with those
// queued, so neither waits for the other's wake-up at every message.
inline constexpr size_t kVerdictsTogether = 16;
static_assert(kVerdictsTogether >= 1 && kVerdictsTogether <= kChecksQueued + 1);

// Lanes at most: two checks at once. The session's own reading and
// writing of the spool files is then what sets the pace.
inline constexpr int kCheckLanes = 2;

// The lanes a worker checks on: the judge's Lanes(), at most kCheckLanes,
// and at most `lanes` when that is above 0 (the program's ThreadLayout).
int CheckLanesOf(MessageJudge& judge, int lanes);

class CheckWorker {
 public:
  // judge outlives the worker; the check's log lines carry logThreadId
  // (the session's thread), as they would had the session checked. lanes:
  // at most that many (and the judge's Lanes()); 0: as many as the judge
  // has (CheckLanesOf).
  CheckWorker(MessageJudge& judge, unsigned long logThreadId, int lanes = 0);
  // Drops the checks not begun, waits for the one under way, then ends
  // the thread.
  ~CheckWorker();
  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // The check of the spool file at spoolPath (size: what the judge weighs)
  // is the one whose verdict the session waits for next: handed over
  // now, or taken as it was handed over by Queue. Every earlier verdict
  // has been taken. The thread starts with the first check. False when
  // the thread cannot be made: the caller checks the message itself.
  // archived: the message has a copy in the archive (MessageArchived).
  bool Start(const std::string& spoolPath, int size, int sourceSize, bool archived = false);
  // Hands over the check that comes after those handed over, to begin as
  // soon as the ones before it end. At most kChecksQueued wait so; false
  // when that many do, or none is under way.
  bool Queue(const std::string& spoolPath, int size, int sourceSize, bool archived = false);
  // The checks queued and not yet taken by Start.
  size_t Queued();
  // From tick endMs of clock on (its TickMs), no check queued ahead
  // begins: the collection time is up before the session's next look at
  // it, which takes them back. A check the session has taken by Start
  // always runs.
  void SetAheadDeadline(const ProxyClock& clock, uint64_t endMs);
  // The queued checks not begun are taken back: true when the first of
  // them has begun (or ended), and so must be taken by Start like any
  // other. Those that have begun stay queued.
  bool QueuedHasBegun();
  // The check whose verdict comes next has its verdict.
  bool Done();
  // Waits for the check whose verdict comes next; its verdict (true keeps
  // the message; a check that threw keeps it too). Its log lines, kept
  // while it ran, are moved into `lines` for the session to write in turn.
  // When that verdict is not there yet, the session sleeps until
  // kVerdictsTogether are, or the worker has no more checks to begin.
  bool Wait(EventLogLines& lines);
  // Takes back the check not begun, and waits for the others; their
  // verdicts are dropped, their lines written (WriteEventLogLines).
  void Settle();

 private:
  enum class State { Queued, Running, Done };
  struct Job {
    std::string spoolPath;
    int size = 0;
    int sourceSize = 0;
    bool archived = false;
    State state = State::Queued;
    // The sections of the judge's turn this check has left (all, once Done).
    int sectionsLeft = 0;
    bool keep = true;
    EventLogLines lines;
  };
  class Turn;
  bool EnsureThreads();
  void Loop(int lane);
  // Waits until the check before job has left section (or ended), then
  // has job leave those before it; Leave: job has left section.
  void EnterSection(Job& job, int section);
  void LeaveSection(Job& job, int section);
  // The check to begin next: the first one not begun, unless it is queued
  // ahead and the deadline has passed (under the mutex).
  Job* NextToBegin();
  // A check is under way or may begin (under the mutex).
  bool WorkLeft();
  // The verdicts at the front a waiting session takes together are there
  // (under the mutex).
  bool VerdictsReady();
  // Takes back the queued checks that have not begun (under the mutex).
  void DropQueuedNotBegun();

  MessageJudge& m_judge;
  const unsigned long m_logThreadId;
  const int m_lanes;
  std::mutex m_mutex;
  // The lanes wait on m_work for a check to begin (or the stop), and on
  // m_turn for the check before theirs to leave a section; the session on
  // m_ended for verdicts. Each side is woken only when it waits and what
  // it waits for is there.
  std::condition_variable m_work;
  std::condition_variable m_turn;
  std::condition_variable m_ended;
  int m_workersWaiting = 0;
  int m_turnsWaiting = 0;
  bool m_sessionWaiting = false;
  // In the session's order: the check whose verdict comes next first, and
  // behind it the m_queuedAhead queued ahead (all of m_jobs between a
  // verdict taken and the next Start).
  std::deque<std::unique_ptr<Job>> m_jobs;
  size_t m_queuedAhead = 0;
  const ProxyClock* m_clock = nullptr;
  uint64_t m_aheadEndMs = UINT64_MAX;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};
