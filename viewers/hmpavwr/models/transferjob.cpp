// TransferJob: the worker thread of a copy, move or delete.
#include "transferjob.h"

namespace avwr {

// The thread is started in the body rather than the initializer list, so every member the worker
// reads (m_target, m_origin, m_messages) is already set up when it begins.
TransferJob::TransferJob(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                         TransferMode mode)
    : m_kind(mode == TransferMode::Move ? Kind::Move : Kind::Copy),
      m_target(&target),
      m_origin(&origin),
      m_messages(std::move(messages)),
      m_total(TransferSteps(static_cast<int>(m_messages.size()), mode)) {
  m_thread = std::thread([this, mode] {
    // m_messages is moved into the copy, so it is empty from here on; m_total was computed from
    // its size beforehand. Step is the progress callback, called on this worker thread.
    m_copy = CopyMessagesTo(*m_target, *m_origin, std::move(m_messages), mode, [this](int n) { return Step(n); });
    m_state = State::Finished;
  });
}

TransferJob::TransferJob(MessageSource& source, std::vector<ListedMessage> messages)
    : m_kind(Kind::Delete), m_origin(&source), m_messages(std::move(messages)),
      m_total(static_cast<int>(m_messages.size())) {
  m_thread = std::thread([this] {
    m_delete = DeleteListedMessages(*m_origin, m_messages, [this](int n) { return Step(n); });
    m_state = State::Finished;
  });
}

TransferJob::~TransferJob() {
  m_cancel = true;
  if (m_thread.joinable()) m_thread.join();
}

// Records how many steps are done for the window's progress box; returning false, once Cancel or
// the destructor has set m_cancel, tells the copy or delete to start no further message.
bool TransferJob::Step(int done) {
  m_done = done;
  return !m_cancel.load();
}

std::string TransferJob::Finish() {
  // Joining here means m_copy and m_delete have been written by the worker before they are read
  // below.
  if (m_thread.joinable()) m_thread.join();
  switch (m_kind) {
    case Kind::Copy: return TransferReport(m_copy, TransferMode::Copy);
    case Kind::Move: return TransferReport(m_copy, TransferMode::Move);
    case Kind::Delete: return DeleteReport(m_delete);
  }
  return {};
}

}  // namespace avwr
