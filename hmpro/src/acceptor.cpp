// Acceptor: the loopback listener and its one-collection-at-a-time queue.
#include "acceptor.h"

#include <poll.h>
#include <unistd.h>

#include "appvalues.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "registry.h"
#include "settingfacts.h"
#include "statusnotices.h"

namespace {

void ReportFailure(const std::string& text) {
  CEventLog().LogEvent(LOG_ERROR, "%s", text.c_str());
  SetListenerErrorText(text);
  PostListenerFailure();
}

}  // namespace

Acceptor::Acceptor(SessionOptions options) : m_options(std::move(options)) { start(); }

int Acceptor::ListenPort() {
  int port = kListenPortSetting.defaultValue;
  CRegistry key;
  if (key.CreateKey(SettingsCollection, "hmpro", "/", true)) {
    key.QueryValue(kListenPortSetting.name, port);
    key.CloseKey();
  }
  return port;
}

unsigned long Acceptor::Run() {
  try {
    int port = ListenPort();
    Socket listener(SOCK_STREAM, 0, 0, 0);
    // Only this machine's own clients are served.
    if (listener.bind("127.0.0.1", port) != 0) {
      ReportFailure(tw::StrFormatC("Unable to bind to port %d, error %s", port,
                                    tw::WsaErrorText(listener.GetLastSocketError()).c_str()));
      return 0;
    }
    if (listener.listen() != 0) {
      ReportFailure(tw::StrFormatC("Unable to listen, error %s", tw::WsaErrorText(listener.GetLastSocketError()).c_str()));
      return 0;
    }
    CEventLog().LogEvent(LOG_INFO, "Accepting connections on port %d", port);
    Serve(listener);
  } catch (...) {
    DebugX("acceptor", __LINE__);
  }
  return 0;
}

void Acceptor::Serve(Socket& listener) {
  int failures = 0;
  while (!CWorkerThread::StopRequested()) {
    pollfd p{listener.handle(), POLLIN, 0};
    int rc = ::poll(&p, 1, m_options.timings.listenerPollMs);
    if (rc <= 0) continue;
    int handle = -1;
    try {
      handle = listener.accept();
    } catch (unsigned long code) {
      // A stop shuts the listening socket down, which ends a waiting
      // accept: that is the end of the listener, not a failure.
      if (CWorkerThread::StopRequested()) break;
      // Out of descriptors and the like: skip this round, and do not spin.
      if (failures++ == 0)
        CEventLog().LogEvent(LOG_ERROR, "Unable to accept a connection, error %s", tw::WsaErrorText(int(code)).c_str());
      tw::SleepMs(100);
      continue;
    }
    failures = 0;
    // One collection at a time: the new client waits, ungreeted, until
    // every earlier session has ended.
    while (SessionCount() != 0 && !CWorkerThread::StopRequested()) tw::SleepMs(m_options.timings.reloadPollMs);
    if (CWorkerThread::StopRequested()) {
      ::close(handle);
      break;
    }
    SessionOptions options = m_options;
    if (options.makeJudge) options.judge = options.makeJudge();
    new Session(handle, std::move(options));
  }
}
