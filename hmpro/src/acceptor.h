// Acceptor: the listener. It accepts the e-mail client's connections on
// 127.0.0.1:"ListenPort" and makes one Session for each, one collection at
// a time: a connection that arrives while a session runs is accepted but
// greeted only when every earlier session has ended.
#pragma once

#include "session.h"
#include "workerthread.h"

class Acceptor : public CWorkerThread {
 public:
  // Starts the thread; the object deletes itself when Run returns.
  explicit Acceptor(SessionOptions options = {});
  unsigned long Run() override;

  // Reads "ListenPort" (key "hmpro", path "/"; its default when missing).
  static int ListenPort();

 private:
  void Serve(Socket& listener);
  SessionOptions m_options;
};
