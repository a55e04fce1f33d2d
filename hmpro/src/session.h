// Session: one connection of the e-mail client, served on its own worker
// thread. It greets the client, logs in to the real POP3 server on the
// client's behalf (session_login.cpp), analyses the mailbox before it
// answers PASS, and then answers the client's commands from its own list
// of entries (session_commands.cpp), relaying to the server where it holds
// no copy. Its lines pass through lineio.h (limits, trace forms).
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventlogcapture.h"
#include "lineio.h"
#include "message.h"
#include "messagesource.h"
#include "socket.h"
#include "spoolnumbers.h"
#include "usertarget.h"
#include "workerthread.h"

// --- limits of the session's copying (line limits: lineio.h).
// Stored files (spool and report messages) are sent in blocks of this size.
inline constexpr size_t kSpoolBlock = 16 * 1024;
// Bytes of a relayed message gathered before they go to the client.
inline constexpr size_t kRelayFlush = 16 * 1024;
// Pieces of a multi-line answer copied into a spool file: during the
// analysis, and when a rule has the whole message downloaded.
inline constexpr size_t kSpoolPieceMax = 252;
inline constexpr size_t kDownloadPieceMax = 4092;
// Bytes of one TOP or RETR answer kept in a spool file during the
// analysis: kSpoolSizeFactor times the size the server listed, plus
// kSpoolSlack, and never more than kSpoolHardMax. The answer may rightly be
// larger than the listed size: servers count bare LF line ends that go out
// as CR LF, and dot-stuffing adds a byte to a line, so a message of empty
// lines doubles; the slack covers the "." line and servers that list a
// size loosely (or list 0). Past the bound the answer is still read to its
// end (the exchange stays in step), nothing more is written, and the
// message is passed on unfiltered, served from the server. The hard cap
// keeps a lying server from filling the disk; a message larger than it is
// far beyond anything the rules read ("MaxSpamSize" is in kilobytes).
inline constexpr uint64_t kSpoolSizeFactor = 2;
inline constexpr uint64_t kSpoolSlack = 64 * 1024;
inline constexpr uint64_t kSpoolHardMax = 256ull * 1024 * 1024;
// The spool bound of a message of the listed size (bytes).
inline constexpr uint64_t SpoolByteLimit(long long listedSize) {
  uint64_t listed = listedSize > 0 ? static_cast<uint64_t>(listedSize) : 0;
  uint64_t limit = listed > kSpoolHardMax ? kSpoolHardMax : listed * kSpoolSizeFactor + kSpoolSlack;
  return limit < kSpoolHardMax ? limit : kSpoolHardMax;
}
// Requests the analysis keeps in flight to a server that announced
// PIPELINING (RFC 2449): the check of one message overlaps the arrival of
// the next ones. Bounded in number, and in the listed bytes of the answers
// not yet read (they wait in the sockets' buffers); one request always
// goes, whatever its size. A server without PIPELINING gets one at a time.
inline constexpr size_t kPipelineDepth = 32;
inline constexpr uint64_t kPipelineBytes = 1024 * 1024;
// Answers the session reads (and spools) ahead while a check runs on the
// check worker: the next message's arrival overlaps the check; the other
// requests stay in flight, so the server keeps sending into the socket
// rather than waiting for a request made after each read. They count
// against the pipeline bounds above.
inline constexpr size_t kReadAheadAnswers = 12;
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
// Rounds of the AUTH MSN exchange before the layer refuses to go on.
inline constexpr int kMsnMaxRounds = 3;
// The graceful close at the end of a session reads what the peer still
// sends for at most this long.
inline constexpr int kEndDrainMs = 1000;

// The waits of a session; tests shorten them.
struct ProxyTimings {
  int clientKeepAliveSec = 45;  // a "." to the client while it waits for PASS
  int serverIdleMs = 45000;     // a NOOP to an idle server after a client command
  int clientTimeoutMs = 60000;  // client connection read and write time-out
  int serverTimeoutMs = 60000;  // server connection read and write time-out
  // Wall-clock bound on one answer of the server, from the command to its
  // last byte, however it trickles: a spool of kSpoolHardMax at 512 KB/s
  // takes about 8.5 minutes. Past it the server connection is ended (its
  // exchange is out of step) and the session goes on without it.
  int serverAnswerMs = 10 * 60 * 1000;
  int listenerPollMs = 500;     // the listener's wait for a connection
  int reloadPollMs = 10;        // the listener's wait for the earlier session to end
};

// Wall clock (seconds) and tick count (ms); tests drive their own.
class ProxyClock {
 public:
  virtual ~ProxyClock() = default;
  virtual time_t Now() const;
  virtual uint64_t TickMs() const;
};

// What the mailbox analysis asks about each new message: keep it (true) or
// reject it (false). The proxy's sessions each judge with a filter of
// their own (made by SessionOptions::makeJudge); tests set the verdict.
// The judge asks source about the message under check (its size, whether
// only its header is spooled, the whole message) during Check only.
// Threads: Check runs on the session's thread or on its check worker, one
// check at a time, and the session waits for each verdict before it calls
// anything else of the judge except WantsWholeMessage, which it may ask
// while a check runs on the worker (it must only read).
class MessageJudge {
 public:
  virtual ~MessageJudge() = default;
  virtual bool Check(const MessageDescriptor& message, int size, MessageSource& source) = 0;
  // Asked before a new message of listedSize bytes is fetched: true when
  // its check will read the body anyway, so the session fetches it whole
  // at once (RETR) rather than its header first (TOP n 0). Noted at rule
  // load; false keeps the header-first fetch.
  virtual bool WantsWholeMessage(int /*listedSize*/) { return false; }
  // The message spooled whole at spoolPath will be checked soon, after the
  // check that may be running now on another thread. A judge may prepare
  // for it on a thread of its own; nothing of that may be seen but time.
  virtual void CheckComing(const std::string& /*spoolPath*/) {}
  // Ends the collection report of the checks; gives the path of the
  // report file when a check wrote an entry into it, else "".
  virtual std::string CloseReport() { return {}; }
  // Before the session sends QUIT to the server (which makes the server
  // commit the deletions of the checks): the archive copies of the checks
  // are made durable in the archive. True when every copy is on disk (or
  // there were none); on false the session has the server keep every
  // message (RSET) before it quits.
  virtual bool SecureArchives() { return true; }
  // commit: SecureArchives, then whatever was not secured is dropped. At
  // the end of every session with false: copies no QUIT secured are
  // dropped (the server keeps those messages).
  virtual void MergeArchives(bool /*commit*/) {}
  // The virus scanner's end of the session: once, on the session's thread,
  // after both connections are closed and before MergeArchives(false).
  virtual void ShutdownScanner() {}
};

class Session;

struct SessionOptions {
  ProxyTimings timings;
  std::shared_ptr<const ProxyClock> clock;  // null: the system clocks
  std::shared_ptr<MessageJudge> judge;      // null: every message is kept
  // When set, the listener gives each session a judge of its own made by
  // this (judge is then replaced), which lives as long as the session. It
  // is called on the listener's thread, when the session is about to start.
  std::function<std::shared_ptr<MessageJudge>()> makeJudge;
  // Replaces AnalyseMailbox when set (tests seed entries through it).
  std::function<bool(Session&)> analyse;
  // A message fetched whole is checked on a worker thread of the session
  // (CheckWorker) while the session reads the next answers; false checks
  // every message on the session's thread, one after the other. Either
  // way the same is spooled, checked, deleted and logged.
  bool checkAhead = true;
};

class CheckWorker;

// The steps of the login towards the real server, in order.
enum class LoginStep { Greeting, User, Pass, Apop, AuthMsn, Done, Count };
// ORDER LoginStep
inline constexpr const char* kLoginStepNames[] = {"greeting", "USER", "PASS", "APOP", "AUTH MSN", "done"};
static_assert(std::size(kLoginStepNames) == static_cast<size_t>(LoginStep::Count));

// Thrown by a command that must end the session (the server went away in
// the middle of a message, so the client cannot be answered correctly).
struct SessionAbort {
  int code;
};

class Session : public CWorkerThread, private MessageSource {
 public:
  // Serves an accepted connection on a thread of its own (started here).
  explicit Session(int clientSocket, SessionOptions options = {});
  ~Session() override;

  unsigned long Run() override;

  // Answers one command line of the client (session_commands.cpp).
  void Dispatch(std::string_view line);

  // Asks the judge about a spooled message; true keeps it. Any exception
  // keeps it too.
  bool FilterMessage(const std::string& spoolPath, int size);

  // The mailbox the client is shown (SessionOptions::analyse seeds it).
  std::vector<std::unique_ptr<Message>>& Entries() { return m_entries; }

 private:
  // --- the client's commands: one table (session_commands.cpp), the
  // login ones in session_login.cpp.
  struct ClientCommand;
  static const ClientCommand* FindCommand(std::string_view name);
  void OnUser(std::string_view args);
  void OnPass(std::string_view rest);
  void OnStat(std::string_view args);
  void OnList(std::string_view args);
  void OnUidl(std::string_view args);
  void OnRetr(std::string_view args);
  void OnTop(std::string_view args);
  void OnDele(std::string_view args);
  void OnNoop(std::string_view args);
  void OnQuit(std::string_view args);

  // --- the mailbox analysis and what it calls (run inside PASS).
  // Builds the entries; false when the analysis failed.
  bool AnalyseMailbox();
  // Writes the header block of a report message into a new file, appends
  // its entry and gives the file open for the body (null when it cannot be
  // made). The caller writes the body and the "." line and closes it.
  FILE* CreateVirtualMessage(const char* subject);
  // A report message with this body (lines ending "\n" or "\r\n"; stored
  // with CR LF and dot-stuffed). False when it could not be written.
  bool WriteReportMessage(const char* subject, const std::string& body);
  // The judge's questions on the entry being checked (MessageSource):
  // replaces its header-only spool file with the whole message (true when
  // it holds it now), its size, and whether only its header is spooled.
  bool DownloadWholeMessage() override;
  int MessageSize() const override;
  bool MessageHeaderOnly() const override;
  // Sends a "." when the client has waited clientKeepAliveSec since the
  // last one.
  void KeepClientAlive();
  // Sends a NOOP to a server idle for serverIdleMs.
  void KeepServerAlive();

  // --- line I/O (throw the socket's int codes on).
  void SendToClient(std::string_view text);
  void SendToServer(const ServerCommand& command);
  void SendToServer(std::string_view text) { SendToServer(ServerCommand::Plain(std::string(text))); }
  // The server's next answer starts now: its wall-clock bound is set.
  void StartServerAnswer();
  PeerLine ReadFromClient(size_t limit = kClientLineMax);
  PeerLine ReadFromServer(size_t limit = kServerLineMax);
  // A status text for the pop-up (when "PopupStatus" is on).
  void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const ProxyClock& Clock() const;
  // The entry being judged and its spool file (the rules' queries); its
  // check has not tried a download yet.
  void SetCurrent(unsigned index, const std::string& spoolPath) {
    m_currentIndex = index;
    m_currentSpoolPath = spoolPath;
    m_downloadFailed = false;
  }
  // The whole-message download of the entry under check, once.
  bool FetchWholeMessage();
  // The check of a message fetched whole, on the check worker, while the
  // answers after it are read (ReadAhead); its verdict.
  bool CheckAhead(const std::string& spoolPath, int size, int sourceSize);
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
  // Reads the per-session settings (key "hmpro", path "/").
  void ReadSettings();

  void CommandLoop();
  void EndConnections();
  void ResetServer();
  // The analysis steps (session_analysis.cpp).
  enum class SpoolOutcome { Kept, Removed, Unfiltered };
  // A request of the analysis sent to the server whose answer is not read
  // yet (in order: the server answers in the order it was asked).
  enum class RequestKind { Top, Retr, Dele };
  struct Request {
    RequestKind kind;
    int serverNumber;
    int listed;      // the size LIST gave (the spool bound of a fetch)
    uint64_t bytes;  // its share of kPipelineBytes
  };
  // Lines of the session kept while a check runs on the check worker:
  // those of reading one answer (serverNumber), or others (-1).
  struct AheadLog {
    int serverNumber;
    EventLogLines lines;
  };
  // A TOP or RETR answer as read: copied into its spool file (Spooled),
  // refused, TOP refused, or read and not kept (Unfiltered).
  struct FetchedAnswer {
    enum class Outcome { Spooled, Refused, TopRefused, Unfiltered } outcome = Outcome::Unfiltered;
    bool top = false;
    std::string spoolId;
    std::string path;
    size_t received = 0;
    uint64_t bytes = 0;  // its request's share of kPipelineBytes
  };
  // Asks the server whether it announces PIPELINING (CAPA).
  void ReadCapabilities();
  // Sends the requests for the new messages from entry `index` on, as many
  // as the pipeline bound allows (one when none is in flight).
  void RequestFetches(size_t index);
  // Sends one request and notes it in flight.
  void SendRequest(RequestKind kind, int serverNumber, int listed);
  // The answer to the fetch of entry `index` (requested here if it was
  // not), reading the answers in flight before it.
  FetchedAnswer TakeAnswer(size_t index);
  // Reads the answer of the oldest request in flight: a fetch into a spool
  // file (kept aside in m_fetched), a DELE's status line.
  void ReadOldestAnswer();
  // Reads every answer in flight, so the next command's answer comes next.
  void ReceiveInFlight();
  // ReceiveInFlight, then the answers kept aside and never checked are
  // dropped with their spool files (their messages stay on the server).
  void EndPipeline();
  FetchedAnswer ReceiveFetch(const Request& request);
  bool ListMailbox();
  bool ReadUniqueIds();
  void ReadStateFile();
  void SpoolNewMessages();
  SpoolOutcome SpoolAndFilter(size_t index);
  // Copies a multi-line answer into file (at most the spool bound of the
  // entry under check); gives the bytes received.
  // listed: the size the server listed for the message (its spool bound).
  size_t CopyAnswer(FILE* file, size_t pieceMax, const char* status, int k, long long listed, bool& written);
  // Reads the rest of a multi-line answer up to its "." line, keeping
  // nothing.
  void SkipAnswer();
  // The analysis failed on a malformed answer the session has read to its
  // end: the server connection ends, so the client's QUIT is the proxy's.
  bool AnalysisAnswerMalformed(const char* command, const std::string& line);
  bool AttachSpool(Message& entry, const std::string& spoolId, MessageStore store, long long received);
  bool CollectionTimeUp() const;
  void CollectionTimeout(size_t next);
  void AddPendingQueue();
  void AddCollectionReport();
  std::string StateFilePath() const;
  // The mailbox state file and session end (session_state.cpp): SaveState
  // after a QUIT the server answered, TidyLogs at the end of the session,
  // and the files this session made that no state file remembers.
  void SaveState(bool confirmed);
  void TidyLogs();
  void ForgetSessionFile(const std::string& spoolId);
  void RemoveSessionFiles();
  // The login exchanges (session_login.cpp).
  bool AuthenticateMsn(const std::string& user, const std::string& password, std::string& reply);
  std::string UsageText() const;
  // Retrieval helpers (session_commands.cpp).
  void SendStoredTop(const Message& entry, int n, int lines);
  void SendFileTop(FILE* file, int n, int lines);
  // Sends status (the "+OK" line) and then the stored file.
  void SendSpoolFile(Message& entry, FILE* file, int n, const std::string& status);
  bool RelayFromServer(const char* command, bool top, int n, const Message* entry = nullptr);
  void RelayBody(bool top, int n, const std::string& storedHeader);
  int EntrySize(const Message& entry) const;
  // "%d KB" in status texts.
  static int KB(size_t bytes);

  SessionOptions m_options;
  Socket m_client;
  Socket m_server;
  int m_clientHandle = -1;  // adopted by m_client on the session's thread
  uint64_t m_lastServerActivity = 0;
  bool m_useTop = true;
  // The server announced PIPELINING (CAPA): the analysis keeps several
  // requests in flight (m_inFlight, at most kPipelineDepth and
  // kPipelineBytes); the next entry to request is m_nextRequest.
  bool m_pipelining = false;
  std::deque<Request> m_inFlight;
  uint64_t m_inFlightBytes = 0;
  size_t m_nextRequest = 0;
  // Fetch answers read before their entry's turn (a whole-message download
  // or a refused TOP needed the connection), by server number.
  std::unordered_map<int, FetchedAnswer> m_fetched;
  uint64_t m_fetchedBytes = 0;
  // The stdio buffer of the spool file being written (kSpoolWriteBuffer
  // bytes once the first is): a message of that size goes out in one
  // write.
  std::unique_ptr<char[]> m_spoolBuffer;
  // Checks of whole-fetched messages (SessionOptions::checkAhead): made
  // at the first, one check at a time, the next one perhaps handed over
  // ahead. While one runs, the session reads the next answers
  // (m_readingAhead) and keeps its lines for their turn.
  std::unique_ptr<CheckWorker> m_checker;
  bool m_readingAhead = false;
  std::deque<AheadLog> m_aheadLogs;
  std::string m_serverHost;
  int m_serverPort = kDefaultPop3Port;
  LoginMethod m_loginMethod = LoginMethod::UserPass;
  LoginStep m_step = LoginStep::Greeting;
  time_t m_keepAliveClock = 0;
  bool m_analysisFailed = false;
  int m_collectionTimeLimit = 0;
  std::string m_apopStamp;
  bool m_collectionReport = true;
  bool m_uidlAvailable = true;
  bool m_quit = false;
  std::string m_stateFileName;
  char m_separator = '@';
  bool m_loggedIn = false;
  bool m_tidyLogs = false;
  int m_tidyLogDays = 7;
  bool m_connected = false;
  bool m_popupStatus = true;
  std::vector<std::unique_ptr<Message>> m_entries;
  std::string m_user;
  unsigned m_currentIndex = 0;
  std::string m_currentSpoolPath;
  // The whole-message download of the entry under check failed: every
  // later rule of the same check gets the header only, without asking
  // the server again.
  bool m_downloadFailed = false;
  time_t m_collectionStart = 0;
  // The bound of the server answer being read (set by SendToServer): the
  // answer bound, and during the analysis the collection time bound.
  ReadDeadline m_answerDeadline;
  uint64_t m_collectionEndMs = UINT64_MAX;
  // Spool and report files made by this session and not (yet) remembered
  // by a mailbox state file, by spool id (their paths are SpoolPath's):
  // removed when the session ends. A set of spool numbers: the state save
  // forgets every spooled entry's file with one look-up each, and a large
  // mailbox keeps no second copy of every path or id.
  SpoolNumbers m_sessionFiles;
  // Notes a file this session made (by its spool id) in m_sessionFiles.
  void NoteSessionFile(const std::string& spoolId);
};

// Sends small writes at once: a status line and the lines after it must
// not wait for the peer's acknowledgement (each exchange is one round
// trip, with the peer waiting for the answer).
void NoDelay(Socket& socket);
// Sessions alive in the process.
size_t SessionCount();
