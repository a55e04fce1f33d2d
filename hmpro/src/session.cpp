// Session life cycle, the command loop, line I/O and keep-alives.
#include "session.h"

#include <algorithm>
#include <cstdarg>
#include <list>
#include <unistd.h>

#include "appvalues.h"
#include "eventlog.h"
#include "loginseparator.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "registry.h"
#include "settingfacts.h"
#include "statusnotices.h"
#include "textcase.h"
#include "twmutex.h"

namespace {

TWMutex SessionListMutex;
std::list<Session*> SessionList;

}  // namespace

// ------------------------------------------------------------ helpers

size_t SessionCount() {
  TWLock lock(SessionListMutex);
  return SessionList.size();
}

// ------------------------------------------------------------ life cycle

Session::Session(int clientSocket, SessionOptions options)
    : m_options(std::move(options)),
      m_client(-1, false, m_options.timings.clientTimeoutMs, m_options.timings.clientTimeoutMs),
      m_clientHandle(clientSocket),
      m_upstream(m_options.timings, m_options.Clock(), *this),
      m_analysis(m_upstream, m_entries, m_options, *this) {
  try {
    TWLock lock(SessionListMutex);
    SessionList.push_back(this);
  } catch (...) {
    DebugX("session", __LINE__);
  }
  start();
}

Session::~Session() {
  try {
    m_entries.clear();
    if (m_popupStatus) HideStatusPopup();
    TWLock lock(SessionListMutex);
    SessionList.remove(this);
  } catch (...) {
    DebugX("session", __LINE__);
  }
  // The filter, the texts and both connections go with the members. An
  // accepted handle that was never adopted is closed here.
  if (m_clientHandle >= 0) ::close(m_clientHandle);
}

void Session::ReadSettings() {
  CRegistry key;
  if (!key.CreateKey(SettingsCollection, "hmpro", "/", true)) return;
  int separator = 0;
  if (key.QueryValue(kSeparatorCharSetting.name, separator)) m_separator = SeparatorFromSetting(separator);
  bool collectionReport = true;
  int collectionTimeLimit = 0;
  key.QueryValue("CollectionReport", collectionReport);
  key.QueryValue("TidyLogs", m_tidyLogs);
  key.QueryValue("TidyLogDays", m_tidyLogDays);
  key.QueryValue("PopupStatus", m_popupStatus);
  key.QueryValue("MaxCollectionTime", collectionTimeLimit);
  key.CloseKey();
  m_analysis.Configure(collectionTimeLimit, collectionReport);
}

unsigned long Session::Run() {
  try {
    m_client.socket(m_clientHandle, true);
    m_clientHandle = -1;
    NoDelay(m_client);
    ReadSettings();
    if (m_popupStatus) ShowStatusPopup();
    m_quit = false;
    SetStatus("Client connected");
    SendToClient("+OK Hollowmere\r\n");
    CommandLoop();
    TidyLogs();
    EndConnections();
  } catch (int code) {
    CEventLog().LogEvent(LOG_ERROR, "Socket error %s occured, session terminating", tw::WsaErrorText(code).c_str());
    TidyLogs();
    EndConnections();
  } catch (SessionAbort& abort) {
    CEventLog().LogEvent(LOG_ERROR, "Socket error %s occured, session terminating", tw::WsaErrorText(abort.code).c_str());
    TidyLogs();
    EndConnections();
  } catch (...) {
    DebugX("session", __LINE__);
    EndConnections();
  }
  // Spool and report files of this session that no state file remembers.
  RemoveSessionFiles();
  // The scanner ends its session, then archive copies that no QUIT secured
  // are discarded: the server keeps those messages.
  try {
    if (m_options.judge) m_options.judge->ShutdownScanner();
  } catch (...) {
    DebugX("session", __LINE__);
  }
  try {
    if (m_options.judge) m_options.judge->MergeArchives(false);
  } catch (...) {
    DebugX("session", __LINE__);
  }
  return 0;
}

void Session::CommandLoop() {
  while (!m_quit) {
    if (CWorkerThread::StopRequested()) return;
    PeerLine line = ReadFromClient(kClientLineMax);
    if (line.cut) {
      // The rest of the line has been dropped, so the next line is a new
      // command again.
      SendToClient("-ERR Command line too long\r\n");
      continue;
    }
    Dispatch(line.text);
    if (!m_quit) m_upstream.KeepAlive();
  }
}

void Session::EndConnections() {
  // What a peer still sends once the session is over is read for a short
  // while only, so the next collection is not held up.
  m_client.SetTimeout(kEndDrainMs, kEndDrainMs);
  m_client.disconnect();
  m_client.socket(-1, false);
  m_upstream.DisconnectDraining();
}

// ------------------------------------------------------------ line I/O

void Session::SendToClient(std::string_view text) {
  try {
    m_client.send(text.data(), static_cast<unsigned>(text.size()));
    CEventLog().LogEvent(LOG_TRACE_CLIENT, ">c %s", TraceText(text).c_str());
  } catch (...) {
    DebugX("session", __LINE__);
    throw;
  }
}

PeerLine Session::ReadFromClient(size_t limit) {
  try {
    PeerLine line = ReadLimitedLine(m_client, limit);
    if (IsSecretClientLine(line.text)) {
      size_t start = line.text.find_first_not_of(" \t");
      std::string word = tw::UpperCopy(std::string_view(line.text).substr(start, 4));
      CEventLog().LogEvent(LOG_TRACE_OTHER, "<c %s <secret>", word.c_str());
    } else {
      CEventLog().LogEvent(LOG_TRACE_OTHER, "<c %s", TraceText(line.text).c_str());
    }
    return line;
  } catch (...) {
    DebugX("session", __LINE__);
    throw;
  }
}

void Session::SetStatus(const char* format, ...) {
  if (!m_popupStatus) return;
  try {
    char text[kStatusTextSize];
    va_list ap;
    va_start(ap, format);
    tw::VFormatC(text, sizeof text, format, ap);
    va_end(ap);
    SetStatusPopupText(NewStatusText(text));
  } catch (...) {
    DebugX("session", __LINE__);
  }
}

void Session::KeepClientAlive() {
  time_t now = Clock().Now();
  if (now - m_keepAliveClock < m_options.timings.clientKeepAliveSec) return;
  m_keepAliveClock = now;
  m_client.send(".", 1);
  CEventLog().LogEvent(LOG_TRACE_CLIENT, ">c . (keep alive)");
}

// ------------------------------------------------------------ analysis

bool Session::AnalyseMailbox() {
  if (m_options.analyse) return m_options.analyse(*this);
  return m_analysis.Run(StateFilePath());
}
