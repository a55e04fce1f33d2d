// The session's POP3 client to the real server: the connection, the
// exchanges, the requests in flight and the answers spooled or skipped.
#include "upstream.h"

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "eventlog.h"
#include "message.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "textcase.h"

namespace {

// The stdio buffer of a spool file being written: most messages go out in
// one write.
constexpr size_t kSpoolWriteBuffer = 64 * 1024;

// A spool file being written: closed, and deleted unless kept, when it
// goes out of scope (a socket error in the middle of a copy included).
class SpoolWriter {
 public:
  // buffer (size bytes) is the file's stdio buffer until it closes.
  SpoolWriter(FILE* file, std::string path, char* buffer, size_t size) : m_file(file), m_path(std::move(path)) {
    setvbuf(m_file, buffer, _IOFBF, size);
  }
  ~SpoolWriter() {
    Close();
    if (!m_kept) DeleteSpoolFile(m_path.c_str());
  }
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;
  FILE* file() { return m_file; }
  // False when the data could not all be written out.
  bool Close() {
    if (!m_file) return m_closedOk;
    m_closedOk = fclose(m_file) == 0;
    m_file = nullptr;
    return m_closedOk;
  }
  void Keep() { m_kept = true; }

 private:
  FILE* m_file;
  std::string m_path;
  bool m_kept = false;
  bool m_closedOk = true;
};

}  // namespace

int StatusKB(size_t bytes) { return static_cast<int>(bytes / 1024 + 1); }

void NoDelay(Socket& socket) {
  int on = 1;
  socket.setopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Upstream::Upstream(const ProxyTimings& timings, const ProxyClock& clock, AnswerWatcher& watcher)
    : m_clock(clock),
      m_watcher(watcher),
      m_answerMs(timings.serverAnswerMs),
      m_allowanceMs(std::max(timings.serverAllowanceMs, 0)),
      m_floorBytesPerSec(std::max(timings.serverFloorBytesPerSec, 0)),
      m_idleMs(timings.serverIdleMs),
      m_socket(-1, false, timings.serverTimeoutMs, timings.serverTimeoutMs) {}

// ------------------------------------------------------------ the connection

int Upstream::Connect(const std::string& host, int port) {
  if (m_socket.connect(host.c_str(), port) != 0) return m_socket.GetLastSocketError();
  m_connected = true;
  NoDelay(m_socket);
  StartAnswer();  // the greeting
  return 0;
}

void Upstream::Disconnect() {
  m_socket.disconnect();
  m_socket.socket(-1, false);
  m_connected = false;
}

void Upstream::DisconnectDraining() {
  const int readMs = m_socket.ReadTimeout(), writeMs = m_socket.WriteTimeout();
  m_socket.SetTimeout(kEndDrainMs, kEndDrainMs);
  Disconnect();
  m_socket.SetTimeout(readMs, writeMs);
}

// ------------------------------------------------------------ exchanges

void Upstream::Send(const ServerCommand& command) {
  SendQueued();
  try {
    m_socket.send(command.wire.data(), static_cast<unsigned>(command.wire.size()));
    m_lastActivity = m_clock.TickMs();
    StartAnswer();
    CEventLog().LogEvent(LOG_TRACE_OTHER, ">s %s", TraceText(command.trace).c_str());
  } catch (...) {
    DebugX("session", __LINE__);
    throw;
  }
}

void Upstream::StartAnswer() {
  if (!m_answerDeadline.tickMs) m_answerDeadline.tickMs = [this] { return m_clock.TickMs(); };
  uint64_t answerMs = m_answerMs > 0 ? static_cast<uint64_t>(m_answerMs) : UINT64_MAX / 2;
  const uint64_t now = m_clock.TickMs();
  m_answerDeadline.endMs = std::min(now + answerMs, m_collectionEndMs);
  m_answerDeadline.floorBytesPerSec = static_cast<uint32_t>(m_floorBytesPerSec);
  m_answerDeadline.allowanceMs = static_cast<uint32_t>(m_allowanceMs);
  m_answerDeadline.Start(now);
  m_answerTraced = 0;
}

PeerLine Upstream::ReadLine(size_t limit) {
  SendQueued();
  try {
    PeerLine line = ReadLimitedLine(m_socket, limit, &m_answerDeadline);
    m_lastActivity = m_clock.TickMs();
    // The lines of one answer are traced up to kAnswerTraceMax bytes: a
    // listing without end must not fill the disk through the log.
    if (m_answerTraced <= kAnswerTraceMax && (CEventLog::GetLogging() & LOG_TRACE_OTHER)) {
      m_answerTraced += line.text.size() + 2;
      if (m_answerTraced <= kAnswerTraceMax)
        CEventLog().LogEvent(LOG_TRACE_OTHER, "<s %s", TraceText(line.text).c_str());
      else
        CEventLog().LogEvent(LOG_TRACE_OTHER, "<s ... (the rest of the answer is not traced)");
    }
    return line;
  } catch (...) {
    DebugX("session", __LINE__);
    throw;
  }
}

void Upstream::NoteActivity() { m_lastActivity = m_clock.TickMs(); }

void Upstream::KeepAlive() {
  if (!m_connected) return;
  uint64_t now = m_clock.TickMs();
  if (now - m_lastActivity < static_cast<uint64_t>(m_idleMs)) return;
  try {
    Send("NOOP");
    ReadLine(kNoopReplyMax);
  } catch (...) {
    DebugX("session", __LINE__);
  }
}

Upstream::Bound Upstream::StruckBound() const {
  switch (m_answerDeadline.struck) {
    case ReadDeadline::Struck::None: return Bound::None;
    case ReadDeadline::Struck::Pace: return Bound::Pace;
    case ReadDeadline::Struck::End: break;
  }
  return m_answerDeadline.endMs == m_collectionEndMs ? Bound::Collection : Bound::Answer;
}

// ------------------------------------------------------------ requests

void Upstream::ReadCapabilities() {
  Send("CAPA");
  PeerLine reply = ReadLine(kServerLineMax);
  m_watcher.KeepClientAlive();
  if (!tw::StartsWithNoCase(reply.text, "+OK")) return;
  for (;;) {
    PeerLine line = ReadLine(kServerLineMax);
    m_watcher.KeepClientAlive();
    if (line.text == ".") return;
    std::string_view name = line.text;
    name = name.substr(0, name.find(' '));
    if (tw::EqualsNoCase(name, "PIPELINING")) m_pipelining = true;
  }
}

bool Upstream::HasRoom(uint64_t bytes, bool countKept) const {
  const size_t depth = m_inFlight.size() + (countKept ? m_fetched.size() : 0);
  const uint64_t held = m_inFlightBytes + (countKept ? m_fetchedBytes : 0);
  return depth == 0 || (m_pipelining && depth < kPipelineDepth && held + bytes <= kPipelineBytes);
}

namespace {

const char* RequestForm(Upstream::RequestKind kind) {
  return kind == Upstream::RequestKind::Top ? "TOP %d 0" : kind == Upstream::RequestKind::Retr ? "RETR %d" : "DELE %d";
}

}  // namespace

void Upstream::SendRequest(RequestKind kind, int serverNumber, int listed) {
  QueueRequest(kind, serverNumber, listed);
  SendQueued();
}

void Upstream::QueueRequest(RequestKind kind, int serverNumber, int listed) {
  std::string command = tw::StrFormatC(RequestForm(kind), serverNumber);
  m_unsent += command;
  m_unsent += "\r\n";
  m_unsentTrace.push_back(std::move(command));
  // A header is taken as small; a whole message as its listed size.
  uint64_t bytes = kind == RequestKind::Retr ? static_cast<uint64_t>(std::max(listed, 0)) : kSpoolPieceMax;
  m_inFlight.push_back(Request{kind, serverNumber, listed, bytes});
  m_inFlightBytes += bytes;
}

void Upstream::SendQueued() {
  if (m_unsent.empty()) return;
  std::string wire;
  wire.swap(m_unsent);
  std::vector<std::string> trace;
  trace.swap(m_unsentTrace);
  try {
    m_socket.send(wire.data(), static_cast<unsigned>(wire.size()));
  } catch (...) {
    DebugX("session", __LINE__);
    throw;
  }
  m_lastActivity = m_clock.TickMs();
  StartAnswer();
  for (const std::string& command : trace) CEventLog().LogEvent(LOG_TRACE_OTHER, ">s %s", command.c_str());
}

const Upstream::FetchedAnswer* Upstream::ReadOldest() {
  SendQueued();
  Request request = m_inFlight.front();
  m_inFlight.pop_front();
  m_inFlightBytes -= request.bytes;
  StartAnswer();
  if (request.kind == RequestKind::Dele) {
    ReadLine(kServerLineMax);  // whatever it says, the message leaves this collection
    m_watcher.KeepClientAlive();
    return nullptr;
  }
  FetchedAnswer answer = ReceiveFetch(request);
  answer.bytes = request.bytes;
  FetchedAnswer& slot = m_fetched[request.serverNumber];
  m_fetchedBytes = m_fetchedBytes - slot.bytes + answer.bytes;
  slot = std::move(answer);
  return &slot;
}

bool Upstream::TakeKept(int serverNumber, FetchedAnswer& answer) {
  auto it = m_fetched.find(serverNumber);
  if (it == m_fetched.end()) return false;
  answer = std::move(it->second);
  m_fetched.erase(it);
  m_fetchedBytes -= answer.bytes;
  return true;
}

void Upstream::Forget() {
  m_unsent.clear();
  m_unsentTrace.clear();
  m_inFlight.clear();
  m_inFlightBytes = 0;
  m_fetched.clear();
  m_fetchedBytes = 0;
}

Upstream::FetchedAnswer Upstream::ReceiveFetch(const Request& request) {
  FetchedAnswer answer;
  answer.top = request.kind == RequestKind::Top;
  PeerLine reply = ReadLine(kSpoolPieceMax);
  m_watcher.KeepClientAlive();
  if (!tw::StartsWithNoCase(reply.text, "+OK")) {
    // Refused (or an answer that is no answer): out of this collection;
    // the next one tries again. A refused TOP is asked again as RETR.
    answer.outcome = answer.top && tw::StartsWithNoCase(reply.text, "-ERR") ? FetchedAnswer::Outcome::TopRefused
                                                                           : FetchedAnswer::Outcome::Refused;
    return answer;
  }
  FILE* file = CreateSpoolFile(answer.spoolId, answer.path);
  if (!file) {
    // RETR relays it from the server.
    SkipAnswer();
    return answer;
  }
  if (!m_spoolBuffer) m_spoolBuffer = std::make_unique<char[]>(kSpoolWriteBuffer);
  SpoolWriter spool(file, answer.path, m_spoolBuffer.get(), kSpoolWriteBuffer);
  CEventLog().LogEvent(LOG_INFO, answer.top ? "Spooling message header to file %s" : "Spooling message to file %s",
                       answer.path.c_str());
  bool written = true;
  answer.received = CopyAnswer(spool.file(), kSpoolPieceMax, answer.top ? "Reading Hdr %d, %d KB" : "Reading Msg %d, %d KB",
                               request.serverNumber, request.listed, written);
  if (answer.received > SpoolByteLimit(request.listed)) {
    spool.Close();
    return answer;  // logged by CopyAnswer; the spool file goes
  }
  if (!spool.Close() || !written) {
    // Never a cut-short copy: the message stays unfiltered and is relayed
    // from the server.
    CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", answer.path.c_str());
    return answer;
  }
  spool.Keep();
  answer.outcome = FetchedAnswer::Outcome::Spooled;
  return answer;
}

// ------------------------------------------------------------ answers read in full

// An answer that never ends is cut at AnswerByteLimit, or by the answer's
// wall-clock bound and floor rate when it trickles (either way the error
// ends the analysis).
size_t Upstream::CopyAnswer(FILE* file, size_t pieceMax, const char* status, int k, long long listed, bool& written) {
  AnswerReader reader{m_socket, pieceMax, &m_answerDeadline};
  // Past the bound the pieces are not traced either: the log must not take
  // what the spool file was spared.
  bool trace = (CEventLog::GetLogging() & LOG_TRACE_OTHER) != 0;
  const uint64_t keepMax = SpoolByteLimit(listed);
  const uint64_t answerMax = AnswerByteLimit(listed);
  std::string piece;
  size_t bytes = 0;
  int shownKb = 0;
  for (;;) {
    if (StatusKB(bytes) != shownKb) {
      shownKb = StatusKB(bytes);
      m_watcher.SetStatus(status, k, shownKb);
    }
    bool end = reader.Next(piece);
    if (bytes + piece.size() > answerMax) {
      // Not the message LIST announced: the fetch ends here, and with it
      // the exchange with the server.
      if (trace) CEventLog().LogEvent(LOG_TRACE_OTHER, "<s ... (the rest of the answer is not traced)");
      CEventLog().LogEvent(LOG_ERROR, "Message %d sent more than %llu bytes (listed as %lld), server connection ended",
                           k, static_cast<unsigned long long>(answerMax), listed);
      DisconnectDraining();
      throw static_cast<int>(tw::kWsaConnAborted);
    }
    if (bytes + piece.size() > keepMax && trace) {
      trace = false;
      CEventLog().LogEvent(LOG_TRACE_OTHER, "<s ... (the rest of the answer is not traced)");
    }
    if (trace) CEventLog().LogEvent(LOG_TRACE_OTHER, "<s %s", TraceText(piece).c_str());
    if (written && bytes + piece.size() > keepMax) {
      written = false;
      CEventLog().LogEvent(LOG_WARNING,
                           "Message %d sent more than %llu bytes (listed as %lld), not spooled: passed on unfiltered",
                           k, static_cast<unsigned long long>(keepMax), listed);
    }
    if (written && fwrite(piece.data(), 1, piece.size(), file) != piece.size()) written = false;
    bytes += piece.size();
    m_watcher.KeepClientAlive();
    if (end) break;
  }
  m_lastActivity = m_clock.TickMs();
  return bytes;
}

void Upstream::SkipAnswer() {
  for (;;) {
    PeerLine line = ReadLine(kServerLineMax);
    m_watcher.KeepClientAlive();
    if (line.text == ".") return;
  }
}
