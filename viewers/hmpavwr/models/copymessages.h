// Copying and moving listed messages from one source to another: each is
// written whole into the target (or not at all) before anything else
// happens to it, and a move deletes from the origin only what was copied,
// last place first, so the places of the others stay good while it works.
#pragma once

#include <vector>

#include "messagesource.h"

namespace avwr {

enum class TransferMode { Copy = 1, Move = 2 };

struct CopyOutcome {
  int copied = 0;
  int failed = 0;   // not copied (and, in a move, kept where they were)
  int deleted = 0;  // removed from the origin after their copy
  int kept = 0;     // copied in a move but not removed from the origin
};

// Nothing happens when target and origin are the same source or the
// target does not take that many messages.
CopyOutcome CopyMessagesTo(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                           TransferMode mode);

}  // namespace avwr
