// TransferJob: a copy, move or delete of listed messages on a worker thread
// of its own, so that the window keeps answering: how far it is (for a
// progress box), a stop asked for between messages, and the outcome and
// its report once done. Nothing else may touch the sources it works on
// until it has finished; the window looks at it from its own thread
// (done, total, state) and the worker touches no window.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "copymessages.h"
#include "messagesource.h"

namespace avwr {

class TransferJob {
 public:
  enum class Kind { Copy, Move, Delete };
  enum class State { Running, Finished };

  // A copy or move of messages from origin to target.
  TransferJob(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages, TransferMode mode);
  // A delete of messages from source.
  TransferJob(MessageSource& source, std::vector<ListedMessage> messages);
  // Asks it to stop and waits for it.
  ~TransferJob();
  TransferJob(const TransferJob&) = delete;
  TransferJob& operator=(const TransferJob&) = delete;

  Kind kind() const { return m_kind; }
  // The source whose messages go (a move's origin, a delete's source);
  // null for a copy.
  const MessageSource* changing() const { return m_kind == Kind::Copy ? nullptr : m_origin; }
  State state() const { return m_state.load(); }
  // Steps done of total (a copy or removal each).
  int done() const { return m_done.load(); }
  int total() const { return m_total; }
  // No further message is started; what is under way ends (a move still
  // removes what it copied).
  void Cancel() { m_cancel = true; }

  // Waits for the end; then the outcome's report (empty when nothing
  // failed).
  std::string Finish();
  const CopyOutcome& copyOutcome() const { return m_copy; }
  const DeleteOutcome& deleteOutcome() const { return m_delete; }

 private:
  bool Step(int done);

  Kind m_kind;
  MessageSource* m_target = nullptr;
  MessageSource* m_origin = nullptr;
  std::vector<ListedMessage> m_messages;
  int m_total = 0;
  std::atomic<int> m_done{0};
  std::atomic<bool> m_cancel{false};
  std::atomic<State> m_state{State::Running};
  CopyOutcome m_copy;
  DeleteOutcome m_delete;
  std::thread m_thread;
};

}  // namespace avwr
