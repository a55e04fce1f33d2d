// Session: one connection of the e-mail client, served on its own worker
// thread. It greets the client, logs in to the real POP3 server on the
// client's behalf (session_login.cpp) through its Upstream, has the
// mailbox analysed (MailboxAnalysis) before it answers PASS, and then
// answers the client's commands from its own list of entries
// (session_commands.cpp), relaying to the server where it holds no copy;
// it saves the mailbox state (session_state.cpp). Its lines pass through
// lineio.h (limits, trace forms).
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lineio.h"
#include "mailboxanalysis.h"
#include "message.h"
#include "sessionoptions.h"
#include "socket.h"
#include "spoolnumbers.h"
#include "upstream.h"
#include "usertarget.h"
#include "workerthread.h"

// --- limits of the session's copying (line limits: lineio.h).
// Stored files (spool and report messages) are sent in blocks of this size.
inline constexpr size_t kSpoolBlock = 16 * 1024;
// Bytes of a relayed message gathered before they go to the client.
inline constexpr size_t kRelayFlush = 16 * 1024;
// Rounds of the AUTH MSN exchange before the layer refuses to go on.
inline constexpr int kMsnMaxRounds = 3;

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

class Session : public CWorkerThread, private AnalysisHost {
 public:
  // Serves an accepted connection on a thread of its own (started here).
  explicit Session(int clientSocket, SessionOptions options = {});
  ~Session() override;

  unsigned long Run() override;

  // Answers one command line of the client (session_commands.cpp).
  void Dispatch(std::string_view line);

  // Asks the judge about a spooled message; true keeps it. Any exception
  // keeps it too.
  bool FilterMessage(const std::string& spoolPath, int size) { return m_analysis.FilterMessage(spoolPath, size); }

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

  // The mailbox analysis (SessionOptions::analyse when set); false when it
  // failed.
  bool AnalyseMailbox();
  // Sends a "." when the client has waited clientKeepAliveSec since the
  // last one (AnalysisHost, as the three below).
  void KeepClientAlive() override;
  void RestartKeepAlive(time_t now) override { m_keepAliveClock = now; }
  // A status text for the pop-up (when "PopupStatus" is on).
  void SetStatus(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // Notes a file this session made (by its spool id) in m_sessionFiles,
  // or takes it out.
  void NoteSessionFile(const std::string& spoolId) override;
  void ForgetSessionFile(const std::string& spoolId) override;

  // --- line I/O (throw the socket's int codes on).
  void SendToClient(std::string_view text);
  PeerLine ReadFromClient(size_t limit = kClientLineMax);

  const ProxyClock& Clock() const { return m_options.Clock(); }
  // Reads the per-session settings (key "hmpro", path "/").
  void ReadSettings();

  void CommandLoop();
  void EndConnections();
  std::string StateFilePath() const;
  // The mailbox state file and session end (session_state.cpp): SaveState
  // after a QUIT the server answered, TidyLogs at the end of the session,
  // and the files this session made that no state file remembers.
  void SaveState(bool confirmed);
  // Before QUIT goes to the server, once the archive copies are secured:
  // when this collection archived messages (or met ones archived before),
  // the state of the earlier collections with those messages named, so
  // that a collection that sees them again, because the server never took
  // this QUIT, does not archive them again. Nothing else changes, nothing
  // is removed.
  void SaveStateBeforeQuit();
  // The state lines of the messages with a copy in the archive: those the
  // checks deleted, and the entries marked archived (all of them, or those
  // no spool line of the state remembers).
  std::string ArchivedLines(bool confirmed, bool evenRemembered) const;
  // Writes the state file (after a QUIT the server answered when
  // confirmed); the spooled entries' files are the state's then. False
  // when it could not be written (logged) or nothing is remembered
  // without unique ids.
  bool WriteState(bool confirmed);
  void TidyLogs();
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

  SessionOptions m_options;
  Socket m_client;
  int m_clientHandle = -1;  // adopted by m_client on the session's thread
  std::string m_serverHost;
  int m_serverPort = kDefaultPop3Port;
  LoginMethod m_loginMethod = LoginMethod::UserPass;
  LoginStep m_step = LoginStep::Greeting;
  time_t m_keepAliveClock = 0;
  bool m_analysisFailed = false;
  std::string m_apopStamp;
  bool m_quit = false;
  std::string m_stateFileName;
  char m_separator = '@';
  bool m_loggedIn = false;
  bool m_tidyLogs = false;
  int m_tidyLogDays = 7;
  bool m_popupStatus = true;
  std::vector<std::unique_ptr<Message>> m_entries;
  std::string m_user;
  // Spool and report files made by this session and not (yet) remembered
  // by a mailbox state file, by spool id (their paths are SpoolPath's):
  // removed when the session ends. A set of spool numbers: the state save
  // forgets every spooled entry's file with one look-up each, and a large
  // mailbox keeps no second copy of every path or id.
  SpoolNumbers m_sessionFiles;
  // The client to the real server, and the analysis that uses it.
  Upstream m_upstream;
  MailboxAnalysis m_analysis;
};

// Sessions alive in the process.
size_t SessionCount();
