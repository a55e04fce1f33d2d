// MessageJudge: what decides, message by message, whether the mailbox
// analysis keeps a new message; the filter is the proxy's judge.
#pragma once

#include <string>
#include <vector>

#include "message.h"
#include "messagesource.h"

// Where a check that runs beside others (MessageJudge::Check on a lane)
// waits for the checks handed over before it. A judge numbers the sections
// of its check that must follow message order (0, 1, ...: the order a
// check passes them); a check enters section n only once the check before
// it has left n (or ended), so those sections see the messages one after
// the other, as checks on one thread would. Entering a section leaves
// every section before it; a check leaves them all when it ends.
class CheckTurn {
 public:
  virtual void Enter(int section) = 0;
  virtual void Leave(int section) = 0;

 protected:
  ~CheckTurn() = default;
};

// What the mailbox analysis asks about each new message: keep it (true) or
// reject it (false). The proxy's sessions each judge with a filter of
// their own (made by SessionOptions::makeJudge); tests set the verdict.
// The judge asks source about the message under check (its size, whether
// only its header is spooled, the whole message) during Check only.
// Threads: Check runs on the session's thread, one check at a time, or on
// its check worker, one check a lane (Lanes); the session waits for every
// verdict before it calls anything else of the judge except
// WantsWholeMessage, which it may ask while checks run on the worker (it
// must only read), and CheckComing.
class MessageJudge {
 public:
  virtual ~MessageJudge() = default;
  virtual bool Check(const MessageDescriptor& message, int size, MessageSource& source) = 0;
  // How many checks the judge can run at once on the check worker
  // (CheckOnLane), each on a lane of its own (0 .. Lanes() - 1): asked
  // when the worker starts.
  virtual int Lanes() { return 1; }
  // A check on the worker's thread for lane, beside the checks of the
  // other lanes; turn orders the sections that must follow message order.
  // The session still takes the verdicts in message order. By default the
  // whole check is one such section.
  virtual bool CheckOnLane(const MessageDescriptor& message, int size, MessageSource& source, int /*lane*/,
                           CheckTurn& turn) {
    turn.Enter(0);
    return Check(message, size, source);
  }
  // Asked before a new message of listedSize bytes is fetched: true when
  // its check will read the body anyway, so the session fetches it whole
  // at once (RETR) rather than its header first (TOP n 0). Noted at rule
  // load; false keeps the header-first fetch.
  virtual bool WantsWholeMessage(int /*listedSize*/) { return false; }
  // The message spooled whole at spoolPath will be checked soon, after the
  // check that may be running now on another thread. A judge may prepare
  // for it on a thread of its own; nothing of that may be seen but time.
  virtual void CheckComing(const std::string& /*spoolPath*/) {}
  // Whether the judge prepares so (prescans) for the messages CheckComing
  // announces: named in the collection's summary line.
  virtual bool PrescansOn() { return false; }
  // Ends the collection report of the checks; gives the path of the
  // report file when a check wrote an entry into it, else "".
  virtual std::string CloseReport() { return {}; }
  // Before the session sends QUIT to the server (which makes the server
  // commit the deletions of the checks): the archive copies of the checks
  // are made durable in the archive. True when every copy is on disk (or
  // there were none); on false the session has the server keep every
  // message (RSET) before it quits.
  virtual bool SecureArchives() { return true; }
  // After SecureArchives: the spool paths (as the checks were given them)
  // of the messages whose archive copies are on disk now.
  virtual std::vector<std::string> ArchivedCopies() { return {}; }
  // commit: SecureArchives, then whatever was not secured is dropped. At
  // the end of every session with false: copies no QUIT secured are
  // dropped (the server keeps those messages).
  virtual void MergeArchives(bool /*commit*/) {}
  // The virus scanner's end of the session: once, on the session's thread,
  // after both connections are closed and before MergeArchives(false).
  virtual void ShutdownScanner() {}
};
