// Copying, moving and deleting listed messages: each is written whole into
// the target (or not at all) before anything else happens to it, and a
// move deletes from the origin exactly the messages that were copied (all
// of them in one go: a day file is written anew once). What went wrong is
// counted with its reason, and told in a few sentences for a box.
#pragma once

#include <string>
#include <vector>

#include "messagesource.h"

namespace avwr {

enum class TransferMode { Copy = 1, Move = 2 };

struct CopyOutcome {
  int copied = 0;
  int failed = 0;     // not copied (and, in a move, kept where they were)
  int cancelled = 0;  // not tried: the work was stopped first
  int deleted = 0;    // removed from the origin after their copy
  int kept = 0;       // copied in a move but not removed from the origin
  int error = 0;        // why the first copy failed (MessageSource::lastError)
  int deleteError = 0;  // why the first removal failed
};

struct DeleteOutcome {
  int deleted = 0;
  int failed = 0;
  int cancelled = 0;
  int error = 0;
};

// The steps a transfer of count messages reports to its ProgressStep: one
// a copy, and in a move one more a removal.
int TransferSteps(int count, TransferMode mode);

// Nothing happens when target and origin are the same source or the
// target does not take that many messages. step (may be empty) is called
// after each copy and each removal; when it asks to stop, no further copy
// starts, and a move still removes what it copied (so that nothing is in
// both places).
CopyOutcome CopyMessagesTo(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                           TransferMode mode, const ProgressStep& step = {});
// The Delete command: the messages removed from their source; step after
// each file (or message) done, stopping between them when it asks.
DeleteOutcome DeleteListedMessages(MessageSource& source, const std::vector<ListedMessage>& messages,
                                   const ProgressStep& step = {});

// What a box tells of a transfer or delete in which anything failed: how
// many succeeded, how many failed and why. Empty when nothing failed.
std::string TransferReport(const CopyOutcome& outcome, TransferMode mode);
std::string DeleteReport(const DeleteOutcome& outcome);
// A count as the boxes write it: "1,000".
std::string CountText(int n);

}  // namespace avwr
