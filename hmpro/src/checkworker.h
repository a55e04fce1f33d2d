// CheckWorker: the thread that checks a session's whole-fetched messages
// while the session goes on reading the server's next answers. It runs
// one check at a time, the one the session hands it, and the session
// waits for its verdict before it acts on the message (or checks anything
// itself): the judge is used by one thread at a time, in message order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "messagesource.h"

class MessageJudge;

// What a session answers for a message that was fetched whole into its
// spool file: its size as the session knows it, never header-only, and
// nothing to download.
class WholeMessageSource : public MessageSource {
 public:
  explicit WholeMessageSource(int size) : m_size(size) {}
  int MessageSize() const override { return m_size; }
  bool MessageHeaderOnly() const override { return false; }
  bool DownloadWholeMessage() override { return true; }

 private:
  int m_size;
};

class CheckWorker {
 public:
  // judge outlives the worker; the check's log lines carry logThreadId
  // (the session's thread), as they would had the session checked.
  CheckWorker(MessageJudge& judge, unsigned long logThreadId);
  // Waits for the check under way, then ends the thread.
  ~CheckWorker();
  CheckWorker(const CheckWorker&) = delete;
  CheckWorker& operator=(const CheckWorker&) = delete;

  // Starts the check of the spool file at spoolPath (size: what the judge
  // weighs); no other check may be under way. The thread starts with the
  // first check. False when the thread cannot be made: the caller checks
  // the message itself.
  bool Start(const std::string& spoolPath, int size, int sourceSize);
  // The check started last has its verdict.
  bool Done();
  // Waits for the check started last; its verdict (true keeps the
  // message; a check that threw keeps it too).
  bool Wait();

 private:
  enum class State { Idle, Queued, Running, Done, Stopping };
  void Loop();

  MessageJudge& m_judge;
  const unsigned long m_logThreadId;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::Idle;
  std::string m_spoolPath;
  int m_size = 0;
  int m_sourceSize = 0;
  bool m_keep = true;
  std::thread m_thread;
};
