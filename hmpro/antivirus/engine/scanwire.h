// The messages between the proxy and its engine process ("hmscan"), one
// datagram each over SOCK_SEQPACKET socket pairs. On the engine process's
// channel: its hello once the engine is loaded, then a request for a
// scanner (with the scanner's channel) and its answer at a time. On a
// scanner's channel: one scan request (with the descriptor of the bytes to
// scan) and one reply at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "enginescans.h"

namespace scanwire {

// The largest message either side sends.
inline constexpr size_t kMaxMessage = 64 * 1024;

// The scanner's first message: whether its engine loaded.
struct Hello {
  bool loaded = false;
  uint32_t version = 0;     // libclamav's, as EngineScans::EngineVersion
  uint32_t signatures = 0;  // loaded
  uint32_t loadMs = 0;      // the load and compilation
  std::string error;        // not loaded: libclamav's message
};

// A new scanner process, forked from the engine process, to serve the
// channel that comes with the request.
struct ScannerRequest {};

// The scanner's process id, and how the scanner before it ended (its wait
// status as tw::ChildProcess::Wait gives it: 128 + a signal; -1 when there
// was none).
struct ScannerStarted {
  int pid = 0;
  int previousEnd = -1;
};

// One scan: the whole of the descriptor that comes with it, named name.
struct ScanRequest {
  ClamScanOptions options;
  std::string name;
};

struct LogLine {
  int level = 0;  // CEventLog's levels
  std::string text;
};

// The scan's outcome and the lines the engine logged during it.
struct ScanReply {
  ClamScanOutcome outcome;
  std::vector<LogLine> log;
};

std::string Encode(const Hello& hello);
std::string Encode(const ScanRequest& request);
std::string Encode(const ScanReply& reply);
std::string Encode(const ScannerRequest& request);
std::string Encode(const ScannerStarted& started);
// False when the bytes are not a whole message of that kind.
bool Decode(std::string_view bytes, Hello& hello);
bool Decode(std::string_view bytes, ScanRequest& request);
bool Decode(std::string_view bytes, ScanReply& reply);
bool Decode(std::string_view bytes, ScannerRequest& request);
bool Decode(std::string_view bytes, ScannerStarted& started);

// Sends one message, with the descriptor fd attached when fd >= 0. False
// (errno set) when it could not be sent: EPIPE or ECONNRESET when the other
// side is gone.
bool Send(int socket, const std::string& bytes, int fd = -1);
// Receives one message; fd: a descriptor that came with it (close-on-exec),
// else -1. False at the end (errno 0: the other side closed) or on an
// error (errno set); a message too long for kMaxMessage is an error
// (EMSGSIZE).
bool Receive(int socket, std::string& bytes, int& fd);

}  // namespace scanwire
