// CopyMessagesTo: the copy loop over the sources (the target finishing the
// copies together), the move's removal, the
// Delete command and the sentences that tell what failed.
#include "copymessages.h"

#include <algorithm>
#include <cerrno>

namespace avwr {

namespace {

// Example: 1 gives "1 message", 1000 gives "1,000 messages".
std::string Messages(int n) { return CountText(n) + (n == 1 ? " message" : " messages"); }

}  // namespace

// Example: a move of 10 messages reports 20 steps, 10 copies and then 10 removals.
int TransferSteps(int count, TransferMode mode) { return mode == TransferMode::Move ? 2 * count : count; }

CopyOutcome CopyMessagesTo(MessageSource& target, MessageSource& origin, std::vector<ListedMessage> messages,
                           TransferMode mode, const ProgressStep& step) {
  CopyOutcome outcome;
  // The same source or an empty list returns all counts at zero.
  if (&target == &origin || messages.empty()) return outcome;
  // A target that refuses fails every message at once with EINVAL, before anything is read.
  if (!target.CanReceive() || !target.CanAccept(static_cast<int>(messages.size()))) {
    outcome.failed = static_cast<int>(messages.size());
    outcome.error = EINVAL;
    return outcome;
  }
  // Sorting by list index makes the copies in list order, whatever order the selection came in.
  std::sort(messages.begin(), messages.end(),
            [](const ListedMessage& a, const ListedMessage& b) { return a.index < b.index; });
  std::vector<ListedMessage> copied;
  int done = 0;
  bool stopped = false;
  // The batch brackets every CreateMessage. FinishBatch's flags below line up with copied, in the
  // order of the copies.
  target.BeginBatch();
  for (const ListedMessage& m : messages) {
    if (stopped) {
      ++outcome.cancelled;
      continue;
    }
    bool ok = false;
    // The origin first: a message no longer where it was listed starts no
    // new one.
    if (origin.OpenRead(m)) {
      if (target.CreateMessage()) {
        // Repeated until WriteFrom returns true.
        while (!target.WriteFrom(origin)) {
        }
        // EndMessage still runs when closing the origin failed, so the target finishes or removes
        // the message it began.
        ok = origin.CloseRead();
        // A message begun and not whole is removed again.
        ok = target.EndMessage() && ok;
        // Only the first failure's reason is kept, the target's before the origin's.
        if (!ok && outcome.error == 0) outcome.error = target.lastError() != 0 ? target.lastError() : origin.lastError();
      } else {
        origin.CloseRead();
        if (outcome.error == 0) outcome.error = target.lastError();
      }
    } else if (outcome.error == 0) {
      outcome.error = origin.lastError();
    }
    if (ok)
      copied.push_back(m);
    else
      ++outcome.failed;
    // After a stop, the rest of the messages count as cancelled and are not tried.
    if (step && !step(++done)) stopped = true;
  }
  // The copies made whole and visible all at once; one that could not be
  // counts as not copied (and stays in the origin).
  const std::vector<bool> named = target.FinishBatch();
  std::vector<ListedMessage> whole;
  for (size_t i = 0; i < copied.size(); ++i) {
    // A copy beyond the end of the flags counts as named.
    if (i < named.size() && !named[i]) {
      ++outcome.failed;
      if (outcome.error == 0) outcome.error = target.lastError();
    } else {
      whole.push_back(std::move(copied[i]));
    }
  }
  copied = std::move(whole);
  outcome.copied = static_cast<int>(copied.size());
  if (mode == TransferMode::Move && !copied.empty()) {
    // Removal steps go on from the copies' count. Example: 4 copied gives steps 5 to 8.
    const int before = done;
    const std::vector<ListedMessage> removed =
        origin.DeleteMessages(copied, [&](int n) {
          if (step) step(before + n);
          return true;  // a move removes all it copied
        });
    outcome.deleted = static_cast<int>(removed.size());
    outcome.kept = outcome.copied - outcome.deleted;
    if (outcome.kept > 0) outcome.deleteError = origin.lastError();
  }
  return outcome;
}

// reached keeps the last step reached, so messages never tried can be told apart from failed ones.
DeleteOutcome DeleteListedMessages(MessageSource& source, const std::vector<ListedMessage>& messages,
                                   const ProgressStep& step) {
  DeleteOutcome outcome;
  int reached = 0;
  const std::vector<ListedMessage> removed = source.DeleteMessages(messages, [&](int n) {
    reached = n;
    return !step || step(n);
  });
  outcome.deleted = static_cast<int>(removed.size());
  // Example: 10 messages stopped at step 4 with 3 removed gives 6 cancelled and 1 failed.
  outcome.cancelled = static_cast<int>(messages.size()) - std::max(reached, outcome.deleted);
  outcome.failed = static_cast<int>(messages.size()) - outcome.deleted - outcome.cancelled;
  if (outcome.failed > 0) outcome.error = source.lastError();
  return outcome;
}

std::string CountText(int n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each group of three digits counted from the right. Example: 1234567
    // gives "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string TransferReport(const CopyOutcome& o, TransferMode mode) {
  // A cancel with no failure and nothing kept produces no report.
  if (o.failed == 0 && o.kept == 0) return {};
  const int total = o.copied + o.failed + o.cancelled;
  const bool move = mode == TransferMode::Move;
  std::string text;
  if (o.failed > 0) {
    if (o.copied == 0)
      text = "None of the " + Messages(total) + " could be " + (move ? "moved" : "copied");
    else
      text = CountText(o.copied) + " of " + Messages(total) + " were " + (move ? "moved" : "copied") + "; " +
             CountText(o.failed) + " could not be";
    text += ": " + FailureReason(o.error) + ".";
    if (move) text += " What could not be copied is still where it was.";
  } else {
    // Reached only when copies were left in both places (kept above zero) and none failed.
    text = CountText(o.copied) + " of " + Messages(total) + " were copied.";
  }
  if (o.cancelled > 0) text += " " + CountText(o.cancelled) + " were not tried (cancelled).";
  if (o.kept > 0)
    text += " " + Messages(o.kept) + " could not be removed from where " + (o.kept == 1 ? "it was" : "they were") +
            " after " + (o.kept == 1 ? "its" : "their") + " copy, so " + (o.kept == 1 ? "it is" : "they are") +
            " now in both places: " + FailureReason(o.deleteError) + ".";
  return text;
}

std::string DeleteReport(const DeleteOutcome& o) {
  if (o.failed == 0) return {};
  const int total = o.deleted + o.failed + o.cancelled;
  std::string text = o.deleted == 0 ? "None of the " + Messages(total) + " could be deleted"
                                     : CountText(o.deleted) + " of " + Messages(total) + " were deleted; " +
                                           CountText(o.failed) + " could not be";
  text += ": " + FailureReason(o.error) + ".";
  if (o.cancelled > 0) text += " " + CountText(o.cancelled) + " were not tried (cancelled).";
  return text;
}

}  // namespace avwr
