// MailboxAnalysis: what a session does inside PASS before the client gets
// its answer: it lists the mailbox, tells the new messages from those an
// earlier collection spooled (the mailbox state file), spools and checks
// each new one through its Upstream (on the check worker while the next
// answers are read ahead), deletes those the judge rejects, and adds the
// pending queue and the collection report. It answers the judge's
// questions about the message under check (MessageSource).
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "eventlogcapture.h"
#include "message.h"
#include "messagesource.h"
#include "sessionoptions.h"
#include "upstream.h"

// Answers the session reads (and spools) ahead while a check runs on the
// check worker: the next messages' arrival overlaps the checks, and those
// spooled are handed over ahead (kChecksQueued) with room to read more
// while the session waits for several verdicts (kVerdictsTogether); the
// other requests stay in flight, so the server keeps sending into the
// socket rather than waiting for a request made after each read. They
// count against the pipeline bounds (kPipelineDepth, kPipelineBytes).
inline constexpr size_t kReadAheadAnswers = 48;
// Requests sent together, with checks on the check worker, once answers
// taken have made room for them (while the answers before them are still
// in flight): the server is woken once for several, not at every answer.
// Checked on the session's own thread, each answer read makes room for
// the next request at once.
inline constexpr size_t kRequestsTogether = 8;
// A LIST size above this is beyond what an entry holds (its size is an
// int): the message is taken as too large to filter and stays on the
// server unspooled; the client is shown this size.
inline constexpr long long kListSizeMax = INT32_MAX;
// LIST lines taken at most: a million messages is beyond any mailbox a
// POP3 client collects, and each entry costs memory while the analysis
// runs. A longer listing fails the analysis (after it is read to its end).
inline constexpr size_t kListEntriesMax = 1'000'000;
// Once "MaxCollectionTime" has passed, the answer being read may still
// finish for this long (between messages the limit has always let the
// message under way finish); a server that trickles it is cut there.
inline constexpr int kCollectionOverrunSec = 10;

class CheckWorker;

// What the analysis needs of the session it runs in: the client kept
// waiting and informed (AnswerWatcher), its keep-alive clock restarted,
// and the files it makes noted with the session's own.
class AnalysisHost : public AnswerWatcher {
 public:
  // The client's keep-alive counts from now.
  virtual void RestartKeepAlive(time_t now) = 0;
  // A spool or report file (by its spool id) made, or given to a state
  // file or deleted.
  virtual void NoteSessionFile(const std::string& spoolId) = 0;
  virtual void ForgetSessionFile(const std::string& spoolId) = 0;
};

class MailboxAnalysis : private MessageSource {
 public:
  // upstream is logged in to the mailbox; entries is the mailbox the
  // client is shown. All of them outlive the analysis.
  MailboxAnalysis(Upstream& upstream, std::vector<std::unique_ptr<Message>>& entries, const SessionOptions& options,
                  AnalysisHost& host);
  ~MailboxAnalysis() override;
  MailboxAnalysis(const MailboxAnalysis&) = delete;
  MailboxAnalysis& operator=(const MailboxAnalysis&) = delete;

  // "MaxCollectionTime" (seconds; 0: none) and "CollectionReport".
  void Configure(int collectionTimeLimit, bool collectionReport) {
    m_collectionTimeLimit = collectionTimeLimit;
    m_collectionReport = collectionReport;
  }
  // Builds the entries; false when the analysis failed. stateFilePath:
  // the mailbox state file of earlier collections.
  bool Run(const std::string& stateFilePath);
  // Asks the judge about a spooled message; true keeps it. Any exception
  // keeps it too.
  bool FilterMessage(const std::string& spoolPath, int size);
  // The server gave unique ids (UIDL): only then is a state remembered.
  bool UniqueIdsKnown() const { return m_uidlAvailable; }
  // The archive copies of the messages checked at these spool paths are on
  // disk (MessageJudge::ArchivedCopies): a kept entry is marked archived,
  // a deleted message's unique id joins ArchivedDeletedIds.
  void NoteArchived(const std::vector<std::string>& spoolPaths);
  // The unique ids of the messages the checks deleted on the server that
  // have a copy in the archive (this collection's, or an earlier one's):
  // the mailbox state names them, so that a collection that sees them
  // again (its QUIT was not answered) does not archive them again.
  const std::vector<std::string>& ArchivedDeletedIds() const { return m_archivedDeleted; }
  // The spool lines of the mailbox state file of earlier collections that
  // still hold (messages still listed, spool files still whole): the state
  // as it stands should this collection end without an answer to its QUIT
  // (its archived messages are Message::archived).
  const std::string& EarlierState() const { return m_earlierState; }

 private:
  enum class SpoolOutcome { Kept, Removed, Unfiltered };
  using RequestKind = Upstream::RequestKind;
  using FetchedAnswer = Upstream::FetchedAnswer;
  // Lines of the session kept while a check runs on the check worker:
  // those of reading one answer (serverNumber), or others (-1).
  struct AheadLog {
    int serverNumber;
    EventLogLines lines;
  };

  const ProxyClock& Clock() const;
  bool ListMailbox();
  bool ReadUniqueIds();
  void ReadStateFile(const std::string& stateFilePath);
  void SpoolNewMessages();
  SpoolOutcome SpoolAndFilter(size_t index);
  // Sends the requests for the new messages from entry `index` on, as many
  // as the pipeline bound allows (one when none is in flight), in one send.
  // With requests in flight, at least `together` of them or none.
  void RequestFetches(size_t index, size_t together = 1);
  // The answer to the fetch of entry `index` (requested here if it was
  // not), reading the answers in flight before it.
  FetchedAnswer TakeAnswer(size_t index);
  // Reads the answer of the oldest request in flight (Upstream::ReadOldest)
  // with its lines kept for their turn while a check runs.
  void ReadOldestAnswer();
  // Reads every answer in flight, so the next command's answer comes next.
  void ReceiveInFlight();
  // ReceiveInFlight, then the answers kept aside and never checked are
  // dropped with their spool files (their messages stay on the server).
  void EndPipeline();
  // The analysis failed on a malformed answer the session has read to its
  // end: the server connection ends, so the client's QUIT is the proxy's.
  bool AnalysisAnswerMalformed(const char* command, const std::string& line);
  bool AnalysisAnswerTooLong(const char* command);
  bool AttachSpool(Message& entry, const std::string& spoolId, MessageStore store, long long received);
  bool CollectionTimeUp() const;
  void CollectionTimeout(size_t next);
  void AddPendingQueue();
  void AddCollectionReport();
  // Writes the header block of a report message into a new file, appends
  // its entry and gives the file open for the body (null when it cannot be
  // made). The caller writes the body and the "." line and closes it.
  FILE* CreateVirtualMessage(const char* subject);
  // A report message with this body (lines ending "\n" or "\r\n"; stored
  // with CR LF and dot-stuffed). False when it could not be written.
  bool WriteReportMessage(const char* subject, const std::string& body);
  // Removes the report message CreateVirtualMessage made last (its file
  // and entry); logWrite: logged "Unable to write".
  void DropLastReportMessage(bool logWrite);

  // --- the checks ahead. The check of a message fetched whole, on the
  // check worker, while the answers after it are read (ReadAhead); its
  // verdict.
  bool CheckAhead(const std::string& spoolPath, int size, int sourceSize, bool archived);
  // Reads the answers in flight (requesting more within the pipeline
  // bound) until the check under way is done; their lines wait in
  // m_aheadLogs.
  void ReadAhead();
  // Hands the checks of the next new messages to the check worker, to
  // begin as soon as the ones before them end, while those messages are
  // spooled whole already (up to kChecksQueued).
  void QueueNextCheck();
  // Writes the lines kept by ReadAhead, in their order: all of them, or
  // those up to and including the answer for serverNumber (when kept).
  void WriteAheadLogs();
  void WriteAheadLogsThrough(int serverNumber);
  // The analysis ends in the middle: a check handed over ahead and not
  // begun is taken back, those under way finish first (their verdicts
  // are dropped), and the kept lines are written.
  void EndCheckAhead();

  // --- the judge's questions on the entry being checked (MessageSource):
  // replaces its header-only spool file with the whole message (true when
  // it holds it now), its size, and whether only its header is spooled.
  bool DownloadWholeMessage() override;
  int MessageSize() const override;
  bool MessageHeaderOnly() const override;
  bool MessageArchived() const override;
  // The collection's summary line: what it listed and found new, and the
  // threads it checked on (the check lanes, the prescans).
  void LogSummary() noexcept;
  // The entry being judged and its spool file (the rules' queries); its
  // check has not tried a download yet.
  void SetCurrent(unsigned index, const std::string& spoolPath) {
    m_currentIndex = index;
    m_currentSpoolPath = spoolPath;
    m_downloadFailed = false;
  }
  // The whole-message download of the entry under check, once.
  bool FetchWholeMessage();

  Upstream& m_upstream;
  std::vector<std::unique_ptr<Message>>& m_entries;
  const SessionOptions& m_options;
  AnalysisHost& m_host;
  int m_collectionTimeLimit = 0;
  bool m_collectionReport = true;
  bool m_uidlAvailable = true;
  bool m_useTop = true;
  time_t m_collectionStart = 0;
  uint64_t m_collectionStartTick = 0;  // Clock().TickMs() then
  // The next entry to request.
  size_t m_nextRequest = 0;
  size_t m_listedMessages = 0;  // the LIST answer's entries
  // The messages the checks deleted on the server: the spool path each was
  // checked at and its unique id (until NoteArchived), and the unique ids
  // of those with a copy in the archive.
  std::vector<std::pair<std::string, std::string>> m_deletedChecked;
  std::vector<std::string> m_archivedDeleted;
  std::string m_earlierState;
  size_t m_newMessages = 0;     // those no earlier collection spooled
  // Checks of whole-fetched messages (SessionOptions::checkAhead): made
  // at the first, one check at a time, the next one perhaps handed over
  // ahead. While one runs, the session reads the next answers
  // (m_readingAhead) and keeps its lines for their turn.
  std::unique_ptr<CheckWorker> m_checker;
  bool m_readingAhead = false;
  std::deque<AheadLog> m_aheadLogs;
  unsigned m_currentIndex = 0;
  std::string m_currentSpoolPath;
  // The whole-message download of the entry under check failed: every
  // later rule of the same check gets the header only, without asking
  // the server again.
  bool m_downloadFailed = false;
};
