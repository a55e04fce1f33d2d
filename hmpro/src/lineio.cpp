// Bounded line reads, multi-line answer pieces, server commands and their
// trace forms.
#include "lineio.h"

#include <algorithm>

#include "platform/wsaerrors.h"
#include "socket.h"
#include "storedform.h"
#include "textcase.h"

// Clears what the previous answer left: nothing struck, no bytes counted, and the pace's end set
// allowanceMs after the answer begins.
void ReadDeadline::Start(uint64_t nowMs) const {
  struck = Struck::None;
  m_bytes = 0;
  m_paceBaseMs = nowMs + allowanceMs;
}

// The end bound is noted first, so a return of endMs, with or without a floor, strikes End.
uint64_t ReadDeadline::WaitEnd(uint64_t nowMs) const {
  m_waitBound = Struck::End;
  if (!floorBytesPerSec) return endMs;
  // Example: floor 100 bytes a second, allowance 5000, started at 0: the base is 5000; 300 bytes
  // by tick 1000 give a pace of 8000, above 1000 + 5000, so the base drops by 2000 and the wait
  // ends at 6000.
  uint64_t pace = m_paceBaseMs + m_bytes * 1000 / floorBytesPerSec;
  // What was earned beyond the allowance is not kept for later.
  if (pace > nowMs + allowanceMs) {
    m_paceBaseMs -= pace - (nowMs + allowanceMs);
    pace = nowMs + allowanceMs;
  }
  // Whichever bound comes first is the one noted; at a tie the end wins.
  if (pace >= endMs) return endMs;
  m_waitBound = Struck::Pace;
  return pace;
}

char GetBefore(Socket& socket, const ReadDeadline* deadline) {
  if (!deadline || !deadline->tickMs) return socket.get();
  // Buffered bytes need no wait, so the clock is not read for them.
  if (socket.isbuffered()) {
    deadline->Received(1);
    return socket.get();
  }
  uint64_t now = deadline->tickMs();
  uint64_t end = deadline->WaitEnd(now);
  // The bound has passed already: the socket is not waited on at all.
  if (now >= end) {
    deadline->Strike();
    throw static_cast<int>(tw::kWsaTimedOut);
  }
  // The socket waits at most until the deadline; its own time-out comes
  // back once the byte is there (or the wait failed).
  struct RestoreTimeout {
    Socket& s;
    int read, write;
    ~RestoreTimeout() { s.SetTimeout(read, write); }
  } restore{socket, socket.ReadTimeout(), socket.WriteTimeout()};
  uint64_t left = end - now;
  // A read time-out of 0 or less is taken as none. Only a shortened wait's time-out is the
  // deadline's, so only that one strikes.
  bool shortened = restore.read <= 0 || left < static_cast<uint64_t>(restore.read);
  // Clamped so a far bound still fits the socket's int time-out.
  if (shortened) socket.SetTimeout(static_cast<int>(std::min<uint64_t>(left, INT32_MAX)), restore.write);
  try {
    char c = socket.get();
    deadline->Received(1);
    return c;
  } catch (int code) {
    if (shortened && code == tw::kWsaTimedOut) deadline->Strike();
    throw;
  }
}

// A CR not followed by LF stays in the text; in CR CR LF the first CR is kept and the second ends
// the line.
PeerLine ReadLimitedLine(Socket& socket, size_t limit, const ReadDeadline* deadline) {
  PeerLine line;
  size_t dropped = 0;
  auto append = [&](char c) {
    if (line.text.size() < limit) {
      line.text += c;
      return;
    }
    line.cut = true;
    // Each byte past the limit counts; the line is dropped only past kLineDiscardMax of them.
    if (++dropped > kLineDiscardMax) throw static_cast<int>(tw::kWsaConnAborted);
  };
  bool pendingCr = false;
  for (;;) {
    char c = GetBefore(socket, deadline);
    if (pendingCr) {
      if (c == '\n') break;
      append('\r');  // a CR inside the line
    }
    pendingCr = (c == '\r');
    if (!pendingCr) append(c);
  }
  return line;
}

bool AnswerReader::Next(std::string& piece) {
  piece.clear();
  while (piece.size() < max) {
    // What the socket holds already is taken up to the line end at once;
    // a byte still to come is waited for within the deadline.
    if (socket.isbuffered()) {
      size_t had = piece.size();
      // The buffered bytes go in at most up to max, stopping after an LF.
      bool lineEnd = socket.takeBuffered(piece, max - piece.size(), '\n');
      if (deadline) deadline->Received(piece.size() - had);
      if (lineEnd) break;
      continue;
    }
    char c = GetBefore(socket, deadline);
    piece += c;
    if (c == '\n') break;
  }
  bool end = lineStart && piece == tw::kStoredEndLine;
  // A piece of just "\n" looks back at the last byte of the piece before it for the CR.
  lineStart = piece.back() == '\n' && (piece.size() >= 2 ? piece[piece.size() - 2] == '\r' : last == '\r');
  last = piece.back();
  return end;
}

ServerCommand ServerCommand::Plain(std::string line) {
  ServerCommand c{line + "\r\n", std::move(line)};
  return c;
}

ServerCommand ServerCommand::Pass(const std::string& password) {
  // The wire form carries the password; the trace shows only the command word.
  return ServerCommand{"PASS " + password + "\r\n", "PASS <secret>"};
}

ServerCommand ServerCommand::Apop(const std::string& user, const std::string& digest) {
  return ServerCommand{"APOP " + user + " " + digest + "\r\n", "APOP " + user + " <secret>"};
}

ServerCommand ServerCommand::AuthToken(const std::string& base64) {
  return ServerCommand{base64 + "\r\n", "<security token>"};
}

std::string TraceText(std::string_view text) {
  size_t end = text.find_first_of("\r\n");
  if (end != std::string_view::npos) text = text.substr(0, end);
  std::string out(text);
  // Bytes of 0x80 and above are compared as unsigned, so they pass unchanged.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

bool IsSecretClientLine(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line = line.substr(start);
  // The word must end the line or be followed by a blank: "PASSX" is not matched.
  for (std::string_view word : {"pass", "apop", "auth"}) {
    if (tw::StartsWithNoCase(line, word) &&
        (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t'))
      return true;
  }
  return false;
}
