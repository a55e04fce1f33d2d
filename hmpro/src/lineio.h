// Lines between the proxy and its peers: bounded reads of command and
// status lines, the pieces of a multi-line answer, the server commands
// with the form each takes in the trace, and the trace text of a line.
//
// Protocol lines go to the event log as "<c" / ">c" (client side) and
// "<s" / ">s" (server side); a password, APOP digest or security token is
// never written there: those lines read "PASS <secret>" and the like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Socket;

// --- limits. Command lines from the client and status lines from the
// server are bounded; message lines are not.
inline constexpr size_t kClientLineMax = 254;     // a client command line
inline constexpr size_t kServerLineMax = 254;     // greeting, USER, QUIT, LIST/UIDL lines
inline constexpr size_t kServerReplyMax = 2046;   // PASS, APOP and AUTH MSN replies
inline constexpr size_t kRelayLineMax = 1020;     // RETR/TOP status line, relayed pieces
inline constexpr size_t kDeleReplyMax = 124;
inline constexpr size_t kNoopReplyMax = 78;
// Bytes of an over-long line that are read and dropped before the peer is
// taken for broken (the session then ends with error 10053).
inline constexpr size_t kLineDiscardMax = 64 * 1024;

// When a read from a peer must have ended: a tick count in milliseconds
// on the given clock, and the slowest pace it may keep. Without a clock
// there is no bound. The reads below look at it only when they have to
// wait for the socket, and never wait past it: a peer that trickles one
// byte at a time is cut at the bound as one that goes silent is. Past it
// they throw tw::kWsaTimedOut (10060).
struct ReadDeadline {
  // Which bound a read that ended in 10060 struck (the socket's own
  // time-out when none).
  enum class Struck { None, End, Pace };

  std::function<uint64_t()> tickMs;  // empty: no bound
  uint64_t endMs = UINT64_MAX;
  // The pace (floorBytesPerSec 0: any): the answer has allowanceMs to
  // begin, and every floorBytesPerSec bytes it sends earn it one second
  // more, never more than allowanceMs ahead of the moment it is waited
  // for. A peer slower than the floor over any stretch of allowanceMs is
  // cut; one faster is never cut by it.
  uint32_t floorBytesPerSec = 0;
  uint32_t allowanceMs = 0;
  // Set by a read that ended at a bound (Start clears it).
  mutable Struck struck = Struck::None;

  // The answer begins at nowMs.
  void Start(uint64_t nowMs) const;
  void Received(size_t bytes) const { m_bytes += bytes; }
  // The latest end of a wait beginning at nowMs; notes which bound it is.
  uint64_t WaitEnd(uint64_t nowMs) const;
  // A wait ended at WaitEnd: the bound noted struck.
  void Strike() const { struck = m_waitBound; }

 private:
  mutable uint64_t m_paceBaseMs = 0;  // the pace's end before any byte came
  mutable uint64_t m_bytes = 0;
  mutable Struck m_waitBound = Struck::End;
};

// The next byte from socket; with a deadline, a wait for the socket lasts
// at most until it (the socket's own read time-out still holds).
char GetBefore(Socket& socket, const ReadDeadline* deadline);

// A line read from a peer without its CR LF; `cut` when it was longer than
// the limit (the rest up to CR LF has been read and dropped).
struct PeerLine {
  std::string text;
  bool cut = false;
};

// Reads one line ending in CR LF from a socket: at most limit bytes are
// kept, the rest of an over-long line up to its CR LF is dropped (cut set).
// Throws the socket's int codes, and 10053 when more than kLineDiscardMax
// bytes come without a line end; 10060 past the deadline.
PeerLine ReadLimitedLine(Socket& socket, size_t limit, const ReadDeadline* deadline = nullptr);

// Reads the lines of a multi-line answer in pieces as they come: a piece
// ends after an LF or at `max` bytes and keeps its bytes as sent (dot
// stuffing included). Throws the socket's int codes (10060 past the
// deadline, when there is one).
struct AnswerReader {
  Socket& socket;
  size_t max;
  const ReadDeadline* deadline = nullptr;
  bool lineStart = true;  // the next piece begins a line
  char last = '\n';
  // The next piece; true when it is the final "." line.
  bool Next(std::string& piece);
};

// One command line for the server with the form that goes to the log.
struct ServerCommand {
  std::string wire;   // with CR LF
  std::string trace;  // without line end
  static ServerCommand Plain(std::string line);  // trace = line
  static ServerCommand Pass(const std::string& password);
  static ServerCommand Apop(const std::string& user, const std::string& digest);
  static ServerCommand AuthToken(const std::string& base64);
};

// The text of a line as the trace shows it: cut at its first CR or LF,
// other control characters shown as "?".
std::string TraceText(std::string_view text);
// True when a client command line must not reach the log (PASS, APOP and
// AUTH, in any case, after leading blanks).
bool IsSecretClientLine(std::string_view line);
