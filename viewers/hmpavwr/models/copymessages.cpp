// CopyMessagesTo: the copy loop over the sources and the move's deletes.
#include "copymessages.h"

#include <algorithm>

namespace avwr {

CopyOutcome CopyMessagesTo(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                           TransferMode mode) {
  CopyOutcome outcome;
  if (&target == &origin || messages.empty()) return outcome;
  if (!target.CanReceive() || !target.CanAccept(static_cast<int>(messages.size()))) {
    outcome.failed = static_cast<int>(messages.size());
    return outcome;
  }
  std::sort(messages.begin(), messages.end(),
            [](const ListedMessage& a, const ListedMessage& b) { return a.index < b.index; });
  std::vector<const ListedMessage*> copied;
  for (const ListedMessage& m : messages) {
    bool ok = false;
    // The origin first: a message no longer where it was listed starts no
    // new one.
    if (origin.OpenRead(m)) {
      if (target.CreateMessage()) {
        while (!target.WriteFrom(origin)) {
        }
        ok = origin.CloseRead();
        // A message begun and not whole is removed again.
        ok = target.EndMessage() && ok;
      } else {
        origin.CloseRead();
      }
    }
    if (ok) {
      ++outcome.copied;
      copied.push_back(&m);
    } else {
      ++outcome.failed;
    }
  }
  if (mode == TransferMode::Move) {
    // The last place first: per file, the higher offsets go first.
    std::sort(copied.begin(), copied.end(), [](const ListedMessage* a, const ListedMessage* b) {
      if (a->file != b->file) return a->file < b->file;
      return a->offset > b->offset;
    });
    for (const ListedMessage* m : copied) {
      if (origin.Delete(*m))
        ++outcome.deleted;
      else
        ++outcome.kept;
    }
  }
  return outcome;
}

}  // namespace avwr
