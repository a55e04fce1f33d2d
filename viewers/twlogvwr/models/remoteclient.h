// RemoteLogClient: the log viewer's client of a remote log service, one
// worker thread at a time. It logs in over a command connection, lists the
// service's day logs, and on each request has the service call back on a
// data connection (listened for on the command connection's local address
// only while the call-back is due, accepted only from its peer), writing
// what arrives into the day's file of the download folder: the first
// burst while the progress dialog shows, then the live tail. What a
// service can make it hold is bounded (RemoteClientLimits). The
// thread touches no window: it tells the window through RemoteLogSink,
// each notice tagged with the generation of the thread that sent it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventlogreader.h"
#include "remoteprotocol.h"

class ViewerSocket;

// What the connect dialog hands over. The password lives only here, for
// the logins of one remote session (restarts included).
struct RemoteConnection {
  std::string host;
  std::string password;
  int port = kDefaultRemotePort;
  unsigned mask = kDefaultRemoteMask;
  std::string passwordKey = kDefaultPasswordKey;
};

// The client's waits; tests shorten them.
struct RemoteClientTimes {
  int commandTimeoutMs = 60000;  // send and receive on the command connection
  int acceptMs = 60000;          // for the service to call back after SEND
  int burstLookMs = 20;          // the first burst looks this often for data
  int burstSilentLooks = 25;     // and ends after this many empty looks
  int idleWaitMs = 100;          // the request wait before the first request
  int busyWaitMs = 20;           // and after it (the live tail's pace)
  int restartWindowMs = 60000;   // at most maxRestarts restarts in this time,
  int maxRestarts = 3;           // then the connection counts as lost
};

// What a service may make the client hold: the LIST answer's names and
// bytes; a log's bytes past the size the service announced for it (the
// live tail of today's log included); and the disk space the download
// folder's file system keeps free whatever comes. Tests make them small.
struct RemoteClientLimits {
  size_t listNames = 10000;             // about 27 years of days
  size_t listBytes = 1 << 20;
  uint64_t tailBytes = 128ull << 20;
  uint64_t freeDiskFloor = 256ull << 20;
};

enum class RemoteNotice { ListReady = 10, Error = 11, Restart = 12 };

inline constexpr const char* kConnectFailedText = "Unable to connect Tarnwick system at %s:%d, socket error %s";
inline constexpr const char* kLoginFailedText = "Login to remote Tarnwick system failed";
inline constexpr const char* kConnectionLostText = "Communications error, connection lost";
// The texts of a service that sends more than the limits allow (the
// limits as numbers, in order).
inline constexpr const char* kListTooLongText =
    "The remote log list is too long (more than %zu names or %zu bytes); the connection was closed";
inline constexpr const char* kTooMuchDataText =
    "The remote log service sent more than %llu bytes past the %llu bytes it announced; the transfer was stopped";
inline constexpr const char* kDiskFloorText =
    "The transfer was stopped: less than %llu MB would be left free on the disk of %s";

// The window's side. Called on the client's thread: it only hands the
// notice on (a queued event) and returns.
class RemoteLogSink {
 public:
  virtual ~RemoteLogSink() = default;
  // text: the error text with Error, else empty.
  virtual void OnRemoteNotice(RemoteNotice notice, unsigned generation, const std::string& text) = 0;
};

enum class RemoteState {
  Idle,          // no thread started yet
  Connecting,
  LoggingIn,
  Listing,
  Waiting,       // for a request, no data connection
  Transferring,  // SEND, the call-back and the first burst
  Tailing,       // a data connection open, waiting for requests
  Ended,
};

// Where the last request stands.
struct TransferStatus {
  unsigned request = 0;   // the number of the last request (0: none)
  bool done = false;      // its first burst ended, or the thread ended
  uint32_t expected = 0;  // the size the service announced
  uint32_t received = 0;  // bytes written to the file for it
};

// The progress bar's range: the announced size, at least 1 and at most
// INT_MAX. Its position: the bytes received, never past the range (a
// service may send more than it announced).
int ProgressRange(const TransferStatus& status);
int ProgressPosition(const TransferStatus& status);

class RemoteLogClient {
 public:
  // downloadFolder: the private folder the day files are written to;
  // nothing is ever written elsewhere.
  RemoteLogClient(RemoteLogSink& sink, std::string downloadFolder, RemoteClientTimes times = {},
                  RemoteClientLimits limits = {});
  ~RemoteLogClient();
  RemoteLogClient(const RemoteLogClient&) = delete;
  RemoteLogClient& operator=(const RemoteLogClient&) = delete;

  // Stops a running thread and starts a new one for connection (a new
  // generation; the restart count starts over).
  void Start(RemoteConnection connection);
  // Stops the thread and starts a new one with the same connection.
  void Restart();
  // Ends the thread (a blocked read included) and waits for it: within
  // about the drain time of the command connection.
  void Stop();
  // Stops and forgets the connection's password.
  void End();

  unsigned generation() const;
  RemoteState state() const;
  bool running() const;
  // The service's days, newest first, complete once ListReady was sent.
  std::vector<tw::LogDate> days() const;
  const std::string& host() const { return m_connection.host; }

  // Asks for the log of date; 0 when no thread is running, else the
  // request's number. The view shows DownloadPath(date) meanwhile.
  unsigned Request(const tw::LogDate& date);
  TransferStatus transfer() const;
  std::string DownloadPath(const tw::LogDate& date) const;

 private:
  using Clock = std::chrono::steady_clock;
  class Session;
  friend class Session;

  void Run(unsigned generation);
  void Notify(RemoteNotice notice, unsigned generation, const std::string& text);
  void SetState(RemoteState state);
  // True when a restart is within the bounds (and counts it).
  bool TakeRestart();

  RemoteLogSink& m_sink;
  const std::string m_folder;
  const RemoteClientTimes m_times;
  const RemoteClientLimits m_limits;
  RemoteConnection m_connection;  // written only while no thread runs

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Guarded by m_mutex:
  RemoteState m_state = RemoteState::Idle;
  bool m_stop = false;
  unsigned m_generation = 0;
  std::vector<tw::LogDate> m_days;
  unsigned m_requested = 0;  // the last request's number
  tw::LogDate m_requestDate;
  TransferStatus m_transfer;
  ViewerSocket* m_command = nullptr;  // while the thread has one
  int m_dataFd = -1;                  // the data connection, while open
  std::deque<Clock::time_point> m_restarts;

  std::thread m_thread;
};
