// Upstream: a session's POP3 client to the real server. It holds the
// connection, sends commands and reads their answers under the answer's
// wall-clock bound, learns the server's capabilities, and for the mailbox
// analysis keeps a queue of requests in flight (pipelined to a server
// that announced PIPELINING, within kPipelineDepth and kPipelineBytes)
// whose answers it reads in order: fetches spooled into files, the rest
// skipped. Forget() drops every request and answer it still holds.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lineio.h"
#include "proxytimings.h"
#include "socket.h"

// Pieces of a multi-line answer copied into a spool file: during the
// analysis, and when a rule has the whole message downloaded.
inline constexpr size_t kSpoolPieceMax = 252;
inline constexpr size_t kDownloadPieceMax = 4092;
// Bytes of one TOP or RETR answer the session reads during the analysis:
// kAnswerSizeFactor times the size the server listed for the message,
// plus kAnswerSlack. The answer may rightly be larger than the listed
// size: servers count bare LF line ends that go out as CR LF, and
// dot-stuffing adds a byte to a line, so a message of empty lines doubles;
// the slack covers the "." line and servers that count loosely (or list
// 0). An answer that goes past the bound is not the message LIST
// announced: the fetch ends there, with the server connection (the
// exchange is out of step), and the analysis fails with nothing deleted.
// Reading on to its end let a server that streams without end, fast
// enough for the floor rate, hold the one session slot (and every other
// account's client without a greeting) for the answer's whole wall-clock
// bound.
inline constexpr uint64_t kAnswerSizeFactor = 2;
inline constexpr uint64_t kAnswerSlack = 64 * 1024;
// Bytes of one answer kept in a spool file: the answer's bound, never more
// than kSpoolHardMax. An answer past the cap (and within its bound) is
// still read to its end, nothing more is written, and the message is
// passed on unfiltered, served from the server. The cap keeps a lying
// server from filling the disk; a message larger than it is far beyond
// anything the rules read ("MaxSpamSize" is in kilobytes).
inline constexpr uint64_t kSpoolHardMax = 256ull * 1024 * 1024;
// The answer bound of a message of the listed size (bytes).
inline constexpr uint64_t AnswerByteLimit(long long listedSize) {
  uint64_t listed = listedSize > 0 ? static_cast<uint64_t>(listedSize) : 0;
  return listed * kAnswerSizeFactor + kAnswerSlack;
}
// Its spool bound.
inline constexpr uint64_t SpoolByteLimit(long long listedSize) {
  uint64_t limit = AnswerByteLimit(listedSize);
  return limit < kSpoolHardMax ? limit : kSpoolHardMax;
}
// Requests the analysis keeps in flight to a server that announced
// PIPELINING (RFC 2449): the check of one message overlaps the arrival of
// the next ones. Bounded in number, and in the listed bytes of the answers
// not yet read (they wait in the sockets' buffers); one request always
// goes, whatever its size. A server without PIPELINING gets one at a time.
inline constexpr size_t kPipelineDepth = 64;
inline constexpr uint64_t kPipelineBytes = 1024 * 1024;
// The graceful close at the end of a session reads what the peer still
// sends for at most this long.
inline constexpr int kEndDrainMs = 1000;
// Bytes of the lines of one answer written to a protocol trace.
inline constexpr size_t kAnswerTraceMax = 256 * 1024;

// Sends small writes at once: a status line and the lines after it must
// not wait for the peer's acknowledgement (each exchange is one round
// trip, with the peer waiting for the answer).
void NoDelay(Socket& socket);
// "%d KB" in status texts.
int StatusKB(size_t bytes);

// What goes on at the client's end while the server's answers are read:
// the client waiting for PASS gets a "." now and then, and the status
// pop-up shows the progress.
class AnswerWatcher {
 public:
  virtual ~AnswerWatcher() = default;
  // Called after each line or piece the analysis reads.
  virtual void KeepClientAlive() = 0;
  virtual void SetStatus(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class Upstream {
 public:
  // A request sent and whose answer is not read yet (the server answers
  // in the order it was asked).
  enum class RequestKind { Top, Retr, Dele };
  struct Request {
    RequestKind kind;
    int serverNumber;
    int listed;      // the size LIST gave (the spool bound of a fetch)
    uint64_t bytes;  // its share of kPipelineBytes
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
  // The bound a read that ended in 10060 struck.
  enum class Bound { None, Answer, Collection, Pace };

  // clock and watcher outlive the client.
  Upstream(const ProxyTimings& timings, const ProxyClock& clock, AnswerWatcher& watcher);
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // --- the connection. Connect gives 0, or the socket's error; once
  // connected, the greeting's bound runs.
  int Connect(const std::string& host, int port);
  bool Connected() const { return m_connected; }
  // Ends the connection.
  void Disconnect();
  // Ends the connection reading what the server still sends for
  // kEndDrainMs at most.
  void DisconnectDraining();

  // --- one exchange at a time (throw the socket's int codes on).
  void Send(const ServerCommand& command);
  void Send(std::string_view text) { Send(ServerCommand::Plain(std::string(text))); }
  // The server's next answer starts now: its wall-clock bound is set.
  void StartAnswer();
  PeerLine ReadLine(size_t limit = kServerLineMax);
  // Reads a multi-line answer relayed to the client, piece by piece (no
  // wall-clock bound); NoteActivity once it is read.
  AnswerReader RelayReader(size_t pieceMax) { return AnswerReader{m_socket, pieceMax}; }
  void NoteActivity();
  // Sends a NOOP to a server idle for serverIdleMs.
  void KeepAlive();
  // While the analysis runs, every answer ends by endMs at the latest
  // (UINT64_MAX: no such bound).
  void SetCollectionEnd(uint64_t endMs) { m_collectionEndMs = endMs; }
  // After a 10060: which bound of the answer struck, if any.
  Bound StruckBound() const;

  // --- the analysis's requests. Asks the server whether it announces
  // PIPELINING (CAPA).
  void ReadCapabilities();
  bool Pipelining() const { return m_pipelining; }
  // True when a request for an answer of `bytes` may go now: the first
  // always; more only to a pipelining server, within kPipelineDepth and
  // kPipelineBytes (counting the answers read and kept aside too when
  // countKept).
  bool HasRoom(uint64_t bytes, bool countKept) const;
  // Sends one request and notes it in flight.
  void SendRequest(RequestKind kind, int serverNumber, int listed);
  // Notes a request in flight whose command goes out with the next ones
  // (SendQueued, or before anything else is sent or read): the requests
  // the pipeline has room for leave in one send, one wake-up of the server.
  void QueueRequest(RequestKind kind, int serverNumber, int listed);
  void SendQueued();
  bool InFlight() const { return !m_inFlight.empty(); }
  size_t InFlightCount() const { return m_inFlight.size(); }
  const Request& Oldest() const { return m_inFlight.front(); }
  // Reads the answer of the oldest request in flight: a fetch into a spool
  // file, kept aside by server number (and given), a DELE's status line
  // (null).
  const FetchedAnswer* ReadOldest();
  // Reads every answer in flight, so the next command's answer comes next.
  void ReceiveInFlight() {
    while (!m_inFlight.empty()) ReadOldest();
  }
  // The answers kept aside, by server number.
  const std::unordered_map<int, FetchedAnswer>& Kept() const { return m_fetched; }
  size_t KeptCount() const { return m_fetched.size(); }
  // Takes the answer kept aside for serverNumber; false when there is none.
  bool TakeKept(int serverNumber, FetchedAnswer& answer);
  // Drops every request in flight and every answer kept aside (their spool
  // files stay where they are).
  void Forget();

  // --- answers read in full. Copies a multi-line answer into file byte
  // for byte, up to and including its "." line, in pieces of at most
  // pieceMax; gives the bytes received. `written` is cleared when a write
  // fails, and when the answer passes SpoolByteLimit(listed): nothing more
  // is written, and the answer is still read to its end. An answer that
  // passes AnswerByteLimit(listed) is logged, the connection ends
  // (DisconnectDraining) and 10053 is thrown.
  // status: the pop-up's text, with k and the KB so far.
  size_t CopyAnswer(FILE* file, size_t pieceMax, const char* status, int k, long long listed, bool& written);
  // Reads the rest of a multi-line answer up to its "." line, keeping
  // nothing.
  void SkipAnswer();

 private:
  FetchedAnswer ReceiveFetch(const Request& request);
  const ProxyClock& m_clock;
  AnswerWatcher& m_watcher;
  const int m_answerMs;
  const int m_allowanceMs;
  const int m_floorBytesPerSec;
  const int m_idleMs;
  Socket m_socket;
  bool m_connected = false;
  uint64_t m_lastActivity = 0;
  // The bound of the answer being read (set by Send and StartAnswer): the
  // answer bound, and during the analysis the collection time bound.
  ReadDeadline m_answerDeadline;
  size_t m_answerTraced = 0;  // trace bytes of the answer under way
  uint64_t m_collectionEndMs = UINT64_MAX;
  bool m_pipelining = false;
  std::deque<Request> m_inFlight;
  // Commands of QueueRequest not sent yet, and their trace forms.
  std::string m_unsent;
  std::vector<std::string> m_unsentTrace;
  uint64_t m_inFlightBytes = 0;
  // Fetch answers read before their entry's turn (a whole-message download
  // or a refused TOP needed the connection, or they were read ahead), by
  // server number.
  std::unordered_map<int, FetchedAnswer> m_fetched;
  uint64_t m_fetchedBytes = 0;
  // The stdio buffer of the spool file being written (made with the
  // first): a message of its size goes out in one write.
  std::unique_ptr<char[]> m_spoolBuffer;
};
