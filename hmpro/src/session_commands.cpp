// The client's commands: one table, one message-number checker.
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <algorithm>
#include <vector>

#include "platform/fsops.h"
#include "platform/wsaerrors.h"

#include "eventlog.h"
#include "platform/textfmt.h"
#include "linereader.h"
#include "pop3number.h"
#include "session.h"
#include "storedform.h"
#include "textcase.h"

namespace {

// Closes a stored file being sent when the command ends.
struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};

constexpr char kInvalidNumber[] = "-ERR Invalid message number\r\n";
constexpr char kNoSuchMessage[] = "-ERR No such message\r\n";
constexpr char kDeletedMessage[] = "-ERR Message doesn't exist\r\n";
// QUIT after the login when the server connection is gone.
constexpr char kQuitNotPassedOn[] = "-ERR Server connection lost, no message was deleted on the server\r\n";
// QUIT when the archive copies could not be made durable.
constexpr char kArchiveNotSaved[] =
    "-ERR Unable to save the archive copies, no message was deleted on the server\r\n";

// The replies of one command for a bad message number.
struct NumberTexts {
  const char* invalid;  // missing, 0, not a number, negative
  const char* beyond;   // above the number of entries
  bool checkDeleted;
};
constexpr NumberTexts kListNumber{kInvalidNumber, kNoSuchMessage, true};
constexpr NumberTexts kUidlNumber{kInvalidNumber, kNoSuchMessage, false};
constexpr NumberTexts kRetrNumber{kInvalidNumber, kInvalidNumber, true};

struct NumberResult {
  Message* entry = nullptr;
  int number = 0;
  const char* reply = nullptr;  // set when entry is null
};

NumberResult ParseMessageNumber(std::string_view token, std::vector<std::unique_ptr<Message>>& entries,
                                const NumberTexts& texts) {
  NumberResult r;
  r.number = AtoiC(token);
  if (r.number <= 0) {
    r.reply = texts.invalid;
  } else if (static_cast<size_t>(r.number) > entries.size()) {
    r.reply = texts.beyond;
  } else {
    r.entry = entries[static_cast<size_t>(r.number) - 1].get();
    if (texts.checkDeleted && r.entry->deleted) {
      r.entry = nullptr;
      r.reply = kDeletedMessage;
    }
  }
  return r;
}

}  // namespace

// "%d KB" in status texts: the byte count divided by 1024, plus one.

// ------------------------------------------------------------ dispatch

struct Session::ClientCommand {
  std::string_view name;
  bool needsLogin;
  void (Session::*run)(std::string_view args);
};

const Session::ClientCommand* Session::FindCommand(std::string_view name) {
  // "quit" is looked up first by Dispatch: it is the one command that an
  // analysis failure leaves open.
  static constexpr ClientCommand kClientCommands[] = {
      {"user", false, &Session::OnUser}, {"pass", false, &Session::OnPass},
      {"stat", true, &Session::OnStat},  {"list", true, &Session::OnList},
      {"retr", true, &Session::OnRetr},  {"uidl", true, &Session::OnUidl},
      {"dele", true, &Session::OnDele},  {"top", true, &Session::OnTop},
      {"noop", false, &Session::OnNoop}, {"quit", false, &Session::OnQuit},
  };
  for (const ClientCommand& c : kClientCommands)
    if (tw::EqualsNoCase(c.name, name)) return &c;
  return nullptr;
}

void Session::Dispatch(std::string_view line) {
  std::string_view rest = line;
  std::string_view name = tw::NextToken(rest);
  if (name.empty()) return;  // an empty line gets no answer
  try {
    if (tw::EqualsNoCase(name, "quit")) {
      m_quit = true;
      OnQuit(rest);
      return;
    }
    if (m_analysisFailed) {
      SendToClient("-ERR Mailbox anaylsis failed\r\n");  // verbatim
      return;
    }
    const ClientCommand* command = FindCommand(name);
    if (!command) {
      SendToClient("-ERR Unrecongised command\r\n");  // verbatim
    } else if (command->needsLogin && !m_loggedIn) {
      SendToClient("-ERR Permission denied\r\n");
    } else {
      (this->*command->run)(rest);
    }
  } catch (SessionAbort&) {
    throw;
  } catch (...) {
    // A failed command is given up; the session reads the next line.
    DebugX("session", __LINE__);
  }
}

// A header-only entry counts as what RETR gives: the server's size and
// the bytes the filter added to its header. Others: the stored text, the
// stored file, or the server's size.
int Session::EntrySize(const Message& entry) const {
  if (entry.deleted) return 0;
  switch (entry.store) {
    case MessageStore::HeaderOnlySpool:
    case MessageStore::HeaderOnlyText:
      if (entry.size >= 0) {
        long long total = static_cast<long long>(entry.size) + entry.headerAdded;
        return static_cast<int>(std::min<long long>(total, INT_MAX));
      }
      break;
    case MessageStore::ServerOnly:
    case MessageStore::WholeSpool:
    case MessageStore::WholeText:
    case MessageStore::Report:
    case MessageStore::PendingText:
    case MessageStore::PendingFile:
      break;
  }
  return entry.Size();
}

// C: STAT  S: +OK <count> <octets>   (deleted entries count, with size 0)
void Session::OnStat(std::string_view) {
  SetStatus("Client Stat");
  long long total = 0;
  for (const auto& e : m_entries) total += EntrySize(*e);
  if (total > INT_MAX) total = INT_MAX;
  SendToClient(tw::StrFormatC("+OK %d %d\r\n", static_cast<int>(m_entries.size()), static_cast<int>(total)));
}

// C: LIST      S: +OK <count> <octets>  S: <n> <size> ...  S: .
// C: LIST <n>  S: +OK <n> <size>
void Session::OnList(std::string_view args) {
  SetStatus("Client List");
  std::string_view token = tw::NextToken(args);
  if (token.empty()) {
    OnStat(args);
    std::string list;
    for (size_t i = 0; i < m_entries.size(); ++i)
      list += tw::StrFormatC("%d %d\r\n", static_cast<int>(i + 1), EntrySize(*m_entries[i]));
    list += ".\r\n";
    SendToClient(list);
    return;
  }
  NumberResult r = ParseMessageNumber(token, m_entries, kListNumber);
  if (!r.entry) return SendToClient(r.reply);
  SendToClient(tw::StrFormatC("+OK %d %d\r\n", r.number, EntrySize(*r.entry)));
}

// C: UIDL      S: +OK Unique id list follows  S: <n> <id> ...  S: .
// C: UIDL <n>  S: +OK <n> <id>
void Session::OnUidl(std::string_view args) {
  if (!m_analysis.UniqueIdsKnown()) return SendToClient("-ERR Unknown command\r\n");
  SetStatus("Client UIDL");
  std::string_view token = tw::NextToken(args);
  if (token.empty()) {
    std::string list = "+OK Unique id list follows\r\n";
    for (size_t i = 0; i < m_entries.size(); ++i)
      list += tw::StrFormatC("%d %s\r\n", static_cast<int>(i + 1), m_entries[i]->uniqueId.c_str());
    list += ".\r\n";
    SendToClient(list);
    return;
  }
  NumberResult r = ParseMessageNumber(token, m_entries, kUidlNumber);
  if (!r.entry) return SendToClient(r.reply);
  SendToClient(tw::StrFormatC("+OK %d %s\r\n", r.number, r.entry->uniqueId.c_str()));
}

// C: RETR <n>  S: +OK <octets> octets  S: <message>  S: .
// OpenSpool leaves the path of the file it opened in the entry; a spool
// file's path is made from its id again whenever it is opened, so the
// entries of a large mailbox keep no copy of it. A pending-queue entry
// keeps its path (it is named by nothing else).
static void ForgetSpoolPath(Message& entry) {
  if (!entry.spoolId.empty()) entry.SetFilePath({});
}

void Session::OnRetr(std::string_view args) {
  NumberResult r = ParseMessageNumber(tw::NextToken(args), m_entries, kRetrNumber);
  if (!r.entry) return SendToClient(r.reply);
  Message& entry = *r.entry;
  switch (entry.store) {
    case MessageStore::WholeText:
    case MessageStore::PendingText:
      SendToClient(tw::StrFormatC("+OK %d octets\r\n", entry.Size()));
      CEventLog().LogEvent(LOG_INFO, "Spooling message %s to client", entry.FilePath().c_str());
      SetStatus("Sending Msg %d, %d KB", r.number, StatusKB(entry.Text().size()));
      SendToClient(entry.Text());
      entry.retrieved = true;
      return;
    case MessageStore::WholeSpool:
    case MessageStore::Report:
    case MessageStore::PendingFile: {
      // The file is opened before "+OK" goes out, so a missing file is a
      // plain error and not a broken answer.
      FILE* file = entry.OpenSpool();
      if (!file) return SendToClient("-ERR Internal error.\r\n");
      FileCloser closer{file};
      SendSpoolFile(entry, file, r.number, tw::StrFormatC("+OK %d octets\r\n", entry.Size()));
      entry.retrieved = true;
      ForgetSpoolPath(entry);
      return;
    }
    case MessageStore::ServerOnly:
    case MessageStore::HeaderOnlySpool:
    case MessageStore::HeaderOnlyText:
      // The body is on the server only.
      if (RelayFromServer(tw::StrFormatC("RETR %d", entry.serverNumber).c_str(), false, r.number, &entry))
        entry.retrieved = true;
      return;
  }
}

void Session::SendSpoolFile(Message& entry, FILE* file, int n, const std::string& status) {
  // The status line goes out with the file's first block, in one send: the
  // client gets the answer's start in one segment rather than two. Its
  // log lines are written as when it went out alone: once it is sent.
  std::vector<char> block(status.size() + kSpoolBlock);
  std::copy(status.begin(), status.end(), block.begin());
  size_t sent = 0;
  std::string tail;  // the last bytes sent, to check the end of the file
  auto statusSent = [&] {
    CEventLog().LogEvent(LOG_TRACE_CLIENT, ">c %s", TraceText(status).c_str());
    CEventLog().LogEvent(LOG_INFO,
                         entry.IsLocal() ? "Spooling virtual message %s to client" : "Spooling message %s to client",
                         entry.FilePath().c_str());
  };
  for (size_t lead = status.size();; lead = 0) {
    SetStatus("Sending Msg %d, %d KB", n, StatusKB(sent));
    const size_t got = fread(block.data() + lead, 1, kSpoolBlock, file);
    if (lead) {
      const unsigned before = static_cast<unsigned>(m_client.GetBytesOut());
      try {
        m_client.send(block.data(), static_cast<unsigned>(lead + got));
      } catch (...) {
        DebugX("session", __LINE__);
        if (static_cast<unsigned>(m_client.GetBytesOut()) - before >= lead) statusSent();
        throw;
      }
      statusSent();
    } else if (got) {
      m_client.send(block.data(), static_cast<unsigned>(got));
    }
    if (got == 0) break;
    const char* data = block.data() + lead;
    sent += got;
    tail += std::string_view(data + (got > 5 ? got - 5 : 0), std::min<size_t>(got, 5));
    if (tail.size() > 5) tail.erase(0, tail.size() - 5);
  }
  if (tw::StoredTailComplete(tail, sent)) return;
  // A server message whose file lost its end must not reach the client as
  // if it were whole: the session ends instead (the client sees no ".").
  if (!entry.IsLocal()) throw SessionAbort{static_cast<int>(tw::kWsaConnAborted)};
  // A report file without its final "." line still ends as a message must.
  std::string_view end = tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0 ? tw::kStoredEndLine
                                                                                           : tw::kStoredTerminator;
  m_client.send(end.data(), static_cast<unsigned>(end.size()));
}

// C: TOP <n> <lines>  S: +OK top of message follows.  S: <header> <lines>  S: .
void Session::OnTop(std::string_view args) {
  NumberResult r = ParseMessageNumber(tw::NextToken(args), m_entries, kUidlNumber);
  if (!r.entry) return SendToClient(kInvalidNumber);
  std::string_view count = tw::NextToken(args);
  int lines = AtoiC(count);
  if (count.empty() || lines < 0) return SendToClient("-ERR Invalid line count\r\n");
  if (r.entry->deleted) return SendToClient(kDeletedMessage);
  Message& entry = *r.entry;
  switch (entry.store) {
    case MessageStore::HeaderOnlyText:
      // A header-only copy holds no body lines: when the client asks for
      // some, the server gives them.
      if (lines > 0) break;
      [[fallthrough]];
    case MessageStore::WholeText:
    case MessageStore::PendingText:
      SendToClient("+OK top of message follows.\r\n");
      CEventLog().LogEvent(LOG_INFO, "Spooling top of message %s to client", entry.FilePath().c_str());
      SendStoredTop(entry, r.number, lines);
      return;
    case MessageStore::HeaderOnlySpool:
      if (lines > 0) break;
      [[fallthrough]];
    case MessageStore::WholeSpool:
    case MessageStore::Report:
    case MessageStore::PendingFile: {
      FILE* file = entry.OpenSpool();
      if (!file) return SendToClient("-ERR Internal error.\r\n");
      FileCloser closer{file};
      SendToClient("+OK top of message follows.\r\n");
      CEventLog().LogEvent(LOG_INFO, entry.IsLocal() ? "Spooling top of virtual message %s to client"
                                                     : "Spooling top of message %s to client",
                           entry.FilePath().c_str());
      SendFileTop(file, r.number, lines);
      ForgetSpoolPath(entry);
      return;
    }
    case MessageStore::ServerOnly:
      break;
  }
  RelayFromServer(tw::StrFormatC("TOP %d %d", entry.serverNumber, lines).c_str(), true, r.number, &entry);
}

void Session::SendStoredTop(const Message& entry, int n, int lines) {
  const std::string& text = entry.Text();
  size_t header = text.find("\r\n\r\n");
  if (header == std::string::npos) return SendToClient(text);
  size_t pos = header + 4;
  SendToClient(std::string_view(text).substr(0, pos));
  for (int i = 0; i < lines; ++i) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return;
    SetStatus("Sending Top %d, %d KB", n, StatusKB(pos));
    SendToClient(std::string_view(text).substr(pos, end + 2 - pos));
    pos = end + 2;
    if (pos >= text.size()) return;  // the text's own "." line went out
  }
  SendToClient(tw::kStoredEndLine);
}

void Session::SendFileTop(FILE* file, int n, int lines) {
  tw::LineReader reader(file);
  std::string line;
  bool inHeader = true;
  int counted = 0;
  size_t sent = 0;
  bool dotSent = false;
  while (!dotSent && (inHeader || counted < lines) && reader.Next(line)) {
    if (!inHeader) SetStatus("Sending Top %d, %d KB", n, StatusKB(sent));
    SendToClient(line);
    sent += line.size();
    if (tw::IsStoredEndLine(line)) dotSent = true;
    if (inHeader) {
      if (line == "\r\n" || line == "\n") inHeader = false;
    } else if (line.back() == '\n') {
      ++counted;
    }
  }
  if (!dotSent) SendToClient(tw::kStoredEndLine);
}

// The header of a header-only spool file whose header the filter changed,
// up to and including its empty line; "" when the server's own header is
// what the client gets.
static std::string StoredHeader(const Message& entry) {
  if (entry.store != MessageStore::HeaderOnlySpool || entry.headerAdded <= 0) return {};
  std::string text;
  if (!tw::ReadFileContents(SpoolPath(entry.spoolId), text)) return {};
  size_t end = text.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 4);
}

// Sends the command, relays the server's status line, and on "+OK" the
// message lines up to and including the final ".". False when the server
// refused. An entry whose header the filter changed gets its stored header
// in place of the server's.
bool Session::RelayFromServer(const char* command, bool top, int n, const Message* entry) {
  std::string storedHeader = entry ? StoredHeader(*entry) : std::string();
  PeerLine reply;
  try {
    m_upstream.Send(command);
    reply = m_upstream.ReadLine(kRelayLineMax);
  } catch (int code) {
    m_upstream.Disconnect();
    SendToClient(tw::StrFormatC("-ERR Server connection lost, error %s\r\n", tw::WsaErrorText(code).c_str()));
    return false;
  }
  SendToClient(reply.text + "\r\n");
  if (!tw::StartsWithNoCase(reply.text, "+OK")) return false;
  CEventLog().LogEvent(LOG_INFO, top ? "Relaying top of message from server to client"
                                     : "Relaying message from server to client");
  RelayBody(top, n, storedHeader);
  return true;
}

void Session::RelayBody(bool top, int n, const std::string& storedHeader) {
  AnswerReader reader = m_upstream.RelayReader(kRelayLineMax);
  std::string piece, out = storedHeader;
  bool skipping = !storedHeader.empty();  // the server's header is replaced
  size_t total = 0;
  int shownKb = 0;
  for (;;) {
    bool lineStart = reader.lineStart;
    bool end;
    try {
      end = reader.Next(piece);
    } catch (int code) {
      // Part of the message may have gone out and the rest never will: the
      // client must not take it for whole, so the session ends.
      m_upstream.Disconnect();
      throw SessionAbort{code};
    }
    if (skipping) {
      if (end) {
        skipping = false;
      } else {
        if (lineStart && piece == "\r\n") skipping = false;
        continue;
      }
    }
    total += piece.size();
    out += piece;
    if (StatusKB(total) != shownKb) {
      shownKb = StatusKB(total);
      SetStatus(top ? "Sending Top %d, %d KB" : "Sending Msg %d, %d KB", n, shownKb);
    }
    if (end || out.size() >= kRelayFlush) {
      m_client.send(out.data(), static_cast<unsigned>(out.size()));
      out.clear();
    }
    if (end) break;
  }
  m_upstream.NoteActivity();
}

// C: DELE <n>  S: +OK Message deleted   (a server entry: the server's reply)
void Session::OnDele(std::string_view args) {
  NumberResult r = ParseMessageNumber(tw::NextToken(args), m_entries, kRetrNumber);
  if (!r.entry) return SendToClient(r.reply);
  Message& entry = *r.entry;
  if (entry.IsLocal()) {
    entry.deleted = true;
    entry.size = 0;
    return SendToClient("+OK Message deleted\r\n");
  }
  SetStatus("Client DELE %d", r.number);
  PeerLine reply;
  try {
    m_upstream.Send(tw::StrFormatC("DELE %d", entry.serverNumber));
    reply = m_upstream.ReadLine(kDeleReplyMax);
  } catch (int code) {
    m_upstream.Disconnect();
    return SendToClient(tw::StrFormatC("-ERR Server connection lost, error %s\r\n", tw::WsaErrorText(code).c_str()));
  }
  if (tw::StartsWithNoCase(reply.text, "+OK")) {
    entry.deleted = true;
    entry.size = 0;
  }
  SendToClient(reply.text + "\r\n");
}

// C: NOOP  S: +OK
void Session::OnNoop(std::string_view) { SendToClient("+OK\r\n"); }

// C: QUIT  S: +OK Session closed.   (connected: the server's reply to QUIT)
//
// The server deletes what the analysis deleted only when it takes QUIT, so
// the collection's archive copies are made durable first. When they cannot
// be, the server is told to keep every message (the client's deletions
// too) before the session quits, and the client gets "-ERR":
//   to the server: RSET, "+OK", QUIT, "+OK"; to the client: "-ERR ..."
// A server that refuses RSET is not sent QUIT at all; closing the
// connection without it leaves the mailbox as it was. Copies already in
// the archive stay there whatever the server answers to QUIT: a duplicate
// in the archive is harmless, a lost message is not; the state written
// before QUIT names the messages archived, so a collection that sees them
// again (the server never took QUIT) does not archive them again.
void Session::OnQuit(std::string_view) {
  SetStatus("Client Finished");
  if (!m_upstream.Connected()) {
    // A session that lost its server after the login cannot pass QUIT
    // on: the server commits no deletion, and the client must not think
    // its DELEs took effect.
    return SendToClient(m_loggedIn ? kQuitNotPassedOn : "+OK Session closed.\r\n");
  }
  bool secured = true;
  if (m_options.judge) {
    try {
      secured = m_options.judge->SecureArchives();
    } catch (...) {
      DebugX("session", __LINE__);
      secured = false;
    }
  }
  // Should the answer to QUIT never come, the next collection finds the
  // state as it is now: the messages archived are not archived again.
  if (m_loggedIn) SaveStateBeforeQuit();
  PeerLine reply;
  try {
    if (!secured) {
      CEventLog().LogEvent(LOG_ERROR, "Archive copies could not be saved, the server keeps every message");
      m_upstream.Send("RSET");
      PeerLine reset = m_upstream.ReadLine(kServerLineMax);
      if (!tw::StartsWithNoCase(reset.text, "+OK")) {
        m_upstream.Disconnect();
        if (m_loggedIn) SaveState(false);
        return SendToClient(kArchiveNotSaved);
      }
    }
    m_upstream.Send("QUIT");
    reply = m_upstream.ReadLine(kServerLineMax);
  } catch (int code) {
    m_upstream.Disconnect();
    return SendToClient(tw::StrFormatC("-ERR Server connection lost, error %s\r\n", tw::WsaErrorText(code).c_str()));
  }
  // Deletions took effect only when the server confirmed QUIT after no
  // RSET.
  bool confirmed = secured && tw::StartsWithNoCase(reply.text, "+OK");
  // Only an analysed mailbox has a state worth keeping: a session that
  // never logged in must not replace the state of an earlier collection.
  if (m_loggedIn) SaveState(confirmed);
  SendToClient(secured ? reply.text + "\r\n" : std::string(kArchiveNotSaved));
}
