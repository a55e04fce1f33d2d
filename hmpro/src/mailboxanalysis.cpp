// The mailbox analysis, run inside PASS before the client gets its
// answer: what the client then finds is a finished, filtered mailbox.
//
//   C: CAPA              S: +OK ...   S: PIPELINING ...   S: .      (-ERR: none)
//   C: LIST              S: +OK ...   S: <number> <size> ...   S: .
//   C: UIDL              S: +OK ...   S: <number> <id> ...     S: .   (-ERR: no ids)
//   the mailbox state file names the messages spooled by earlier collections;
//   for each other message:
//   C: TOP <number> 0    S: +OK ...   S: <header lines> <empty line>   S: .
//      (RETR <number> when the rules read the body anyway and the message is
//      not too large for them, and for the rest of the session once TOP is
//      refused)
//   and for each message the filter rejects:
//   C: DELE <number>     S: +OK ...
// To a server that announced PIPELINING the next requests go before the
// answer of the message under check is read (kPipelineDepth,
// kPipelineBytes); the answers are read in order, so what is spooled,
// checked and deleted is as one at a time. A message fetched whole is
// checked on the check worker while the session reads the answers after
// it (within the same bounds, counting the answers read and not yet acted
// on); the session takes the verdicts in order and acts on each as it
// would on its own check, and the lines it logs meanwhile wait for their
// turn, so the log reads as one at a time too.
// The server's own message numbers are used throughout. Spool files get
// their names from GetNextId only; nothing the server sends reaches a
// file name.
#include "mailboxanalysis.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "appvalues.h"
#include "checkworker.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/process.h"
#include "platform/replacingfile.h"
#include "platform/textfmt.h"
#include "platform/wsaerrors.h"
#include "pop3number.h"
#include "reportmessage.h"
#include "spoolnumbers.h"
#include "statefile.h"
#include "storedform.h"
#include "textcase.h"
#include "threadlayout.h"
#include "twsystem.h"

namespace {

// The collection report is copied into its message in blocks of this size.
constexpr size_t kReportCopyBlock = 64 * 1024;

// The event log lines of up to this many new messages go to the day file
// in one write: sooner when the session waits for the server or a verdict,
// an error line at once with those gathered before it, and all of them
// before the analysis ends. A write a message was a tenth of the session's
// time in a first collection; a crash now loses the lines of at most this
// many messages, never a message.
constexpr size_t kLogBatchMessages = 16;

// One read into the whole of block: the bytes read, 0 at the end, -1 on an
// error.
ssize_t ReadSome(int fd, std::string& block) {
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

// ------------------------------------------------------------ helpers

MailboxAnalysis::MailboxAnalysis(Upstream& upstream, std::vector<std::unique_ptr<Message>>& entries,
                                 const SessionOptions& options, AnalysisHost& host)
    : m_upstream(upstream), m_entries(entries), m_options(options), m_host(host) {}

MailboxAnalysis::~MailboxAnalysis() = default;

const ProxyClock& MailboxAnalysis::Clock() const { return m_options.Clock(); }

bool MailboxAnalysis::CollectionTimeUp() const {
  return m_collectionTimeLimit > 0 && Clock().Now() - m_collectionStart > m_collectionTimeLimit;
}

// ------------------------------------------------------------ the analysis

bool MailboxAnalysis::Run(const std::string& stateFilePath) {
  // "MaxCollectionTime" holds inside an answer too (with the overrun the
  // message under way is given); the bound goes with the analysis.
  struct CollectionBound {
    Upstream& upstream;
    ~CollectionBound() { upstream.SetCollectionEnd(UINT64_MAX); }
  } bound{m_upstream};
  // Every collection, however it ends, closes with its summary line.
  struct Summary {
    MailboxAnalysis& analysis;
    ~Summary() { analysis.LogSummary(); }
  } summary{*this};
  if (m_collectionTimeLimit > 0)
    m_upstream.SetCollectionEnd(Clock().TickMs() +
                                (static_cast<uint64_t>(m_collectionTimeLimit) + kCollectionOverrunSec) * 1000);
  try {
    m_collectionStart = Clock().Now();
    m_collectionStartTick = Clock().TickMs();
    m_host.RestartKeepAlive(m_collectionStart);
    m_host.SetStatus("Counting Msgs");
    m_upstream.ReadCapabilities();
    if (!ListMailbox()) return false;
    m_listedMessages = m_entries.size();
    if (!ReadUniqueIds()) return false;
    ReadStateFile(stateFilePath);
    SpoolNewMessages();
    AddPendingQueue();
    AddCollectionReport();
    return true;
  } catch (int code) {
    // The server went away or stalled in the middle of an answer: the
    // exchange with it cannot go on. What was asked of it and not read is
    // forgotten; the spool files read ahead go with the session's files.
    DebugX("session", __LINE__);
    EndCheckAhead();
    m_upstream.Forget();
    const Upstream::Bound struck = m_upstream.StruckBound();
    if (code == tw::kWsaTimedOut && struck == Upstream::Bound::Pace) {
      CEventLog().LogEvent(LOG_ERROR,
                           "Server answer slower than %d bytes a second over %d ms, server connection ended",
                           m_options.timings.serverFloorBytesPerSec, m_options.timings.serverAllowanceMs);
    } else if (code == tw::kWsaTimedOut && struck != Upstream::Bound::None) {
      bool collection = struck == Upstream::Bound::Collection;
      CEventLog().LogEvent(LOG_ERROR, "Server answer not complete within %s, server connection ended",
                           collection ? "the collection time" : tw::StrFormatC("%d ms", m_options.timings.serverAnswerMs).c_str());
    }
    CEventLog().LogEvent(LOG_ERROR, "Mailbox analysis ended by socket error %s", tw::WsaErrorText(code).c_str());
    // A server cut in the middle of an answer may well go on sending: what
    // it still sends is read for kEndDrainMs at most, as at a session end.
    m_upstream.DisconnectDraining();
  } catch (...) {
    DebugX("session", __LINE__);
    EndCheckAhead();
    m_upstream.Forget();
  }
  return false;
}

void MailboxAnalysis::LogSummary() noexcept {
  try {
    const int lanes = m_options.checkAhead && m_options.judge ? CheckLanesOf(*m_options.judge, m_options.checkLanes) : 0;
    const bool prescans = lanes > 0 && m_options.judge->PrescansOn();
    CEventLog().LogEvent(LOG_INFO, "Mailbox analysis ended: %zu messages listed, %zu new, %s", m_listedMessages,
                         m_newMessages, ThreadLayoutText(lanes, prescans).c_str());
  } catch (...) {
    DebugX("session", __LINE__);
  }
}

bool MailboxAnalysis::ListMailbox() {
  m_upstream.Send("LIST");
  PeerLine reply = m_upstream.ReadLine(kServerLineMax);
  m_host.KeepClientAlive();
  if (!tw::StartsWithNoCase(reply.text, "+OK")) return false;
  std::unordered_set<int> seen;
  for (size_t lines = 0;; ++lines) {
    PeerLine line = m_upstream.ReadLine(kServerLineMax);
    m_host.KeepClientAlive();
    if (!line.text.empty() && line.text[0] == '.') return true;
    // Lines, not entries: a number sent again and again counts too.
    if (lines >= kListEntriesMax) return AnalysisAnswerTooLong("LIST");
    int number = 0;
    long long size = 0;
    if (!ParseListLine(line.text, number, size)) return AnalysisAnswerMalformed("LIST", line.text);
    m_host.SetStatus("Msg %d, %d KB", number, static_cast<int>(std::min<long long>(size / 1024 + 1, INT_MAX)));
    // A number listed twice would make two entries act on one message.
    if (!seen.insert(number).second) continue;
    if (size > kListSizeMax) {
      // Never wrapped: the message stays on the server, unfiltered.
      CEventLog().LogEvent(LOG_WARNING, "Message %d is listed with %lld bytes, too large to filter", number, size);
      m_entries.push_back(std::make_unique<Message>(number, static_cast<int>(kListSizeMax)));
      continue;
    }
    m_entries.push_back(std::make_unique<Message>(number, static_cast<int>(size)));
  }
}

bool MailboxAnalysis::ReadUniqueIds() {
  m_upstream.Send("UIDL");
  PeerLine reply = m_upstream.ReadLine(kServerLineMax);
  m_host.KeepClientAlive();
  if (!tw::StartsWithNoCase(reply.text, "+OK")) {
    m_uidlAvailable = false;
    return true;
  }
  // LIST gives the numbers in order as a rule: they are then looked up in
  // the entries themselves, without an index beside them.
  const bool ordered = std::is_sorted(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
    return a->serverNumber < b->serverNumber;
  });
  std::unordered_map<int, Message*> byNumber;
  if (!ordered)
    for (auto& entry : m_entries) byNumber[entry->serverNumber] = entry.get();
  auto find = [&](int number) -> Message* {
    if (!ordered) {
      auto it = byNumber.find(number);
      return it == byNumber.end() ? nullptr : it->second;
    }
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), number,
                               [](const auto& entry, int n) { return entry->serverNumber < n; });
    return it != m_entries.end() && (*it)->serverNumber == number ? it->get() : nullptr;
  };
  for (int k = 1;; ++k) {
    PeerLine line = m_upstream.ReadLine(kServerLineMax);
    m_host.KeepClientAlive();
    if (line.text == ".") return true;
    if (static_cast<size_t>(k) > kListEntriesMax) return AnalysisAnswerTooLong("UIDL");
    m_host.SetStatus("Getting Msg Id %d", k);
    // "<number> <id>": the id is what follows the blanks after the number,
    // and belongs to the message of that number (a number LIST did not
    // give is passed over).
    int number = 0;
    std::string_view id;
    if (!ParseUidlLine(line.text, number, id)) return AnalysisAnswerMalformed("UIDL", line.text);
    if (Message* entry = find(number)) entry->SetUniqueId(std::string(id));
  }
}

// C: LIST (or UIDL)   S: +OK   S: 1 100   S: <garbage>   S: 3 100   S: .
// The rest of the answer is read, so nothing of it is taken for the
// answer to a later command; the server, which has shown it cannot be
// followed, is left without a QUIT (nothing was deleted yet).
bool MailboxAnalysis::AnalysisAnswerMalformed(const char* command, const std::string& line) {
  CEventLog().LogEvent(LOG_ERROR, "Malformed %s line from the server: %s", command, TraceText(line).c_str());
  m_upstream.SkipAnswer();
  m_upstream.Disconnect();
  return false;
}

// An answer longer than any mailbox the proxy takes is not read to its end
// (ten million lines took minutes): the server connection ends at once.
bool MailboxAnalysis::AnalysisAnswerTooLong(const char* command) {
  CEventLog().LogEvent(LOG_ERROR, "%s answer from the server longer than %zu lines, server connection ended", command,
                       kListEntriesMax);
  m_upstream.Disconnect();
  return false;
}

void MailboxAnalysis::ReadStateFile(const std::string& stateFilePath) {
  if (!m_uidlAvailable) return;
  std::string data;
  if (!tw::ReadFileContents(stateFilePath, data)) return;
  // The entries by unique id, in mailbox order among equal ids (24 bytes
  // an entry: a hash map of id strings took several times that for a
  // large mailbox).
  std::vector<std::pair<std::string_view, Message*>> byId;
  byId.reserve(m_entries.size());
  for (auto& entry : m_entries)
    if (IsRememberableId(entry->uniqueId)) byId.emplace_back(entry->uniqueId, entry.get());
  std::stable_sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  SpoolNumbers attached;
  StateLine line;
  for (StateLines lines(data); lines.Next(line);) {
    Message* match = nullptr;
    auto it = std::lower_bound(byId.begin(), byId.end(), std::string_view(line.uniqueId),
                               [](const auto& entry, std::string_view id) { return entry.first < id; });
    if (line.archived) {
      // A copy is in the archive: every entry of that id is spared another.
      // (Named again at this collection's end while the server lists it.)
      for (; it != byId.end() && it->first == line.uniqueId; ++it) it->second->archived = true;
      continue;
    }
    for (; it != byId.end() && it->first == line.uniqueId; ++it)
      if (it->second->store == MessageStore::ServerOnly) {
        match = it->second;
        break;
      }
    const auto number = static_cast<uint32_t>(SpoolIdNumber(line.spoolId));  // a valid id: 20 bits
    if (attached.Contains(number)) continue;  // one file serves one entry
    std::string path = SpoolPath(line.spoolId);
    if (!match) {
      // That message is no longer on the server.
      DeleteSpoolFile(path.c_str());
      continue;
    }
    match->headerAdded = line.headerAdded;
    MessageStore store = line.headerOnly ? MessageStore::HeaderOnlySpool : MessageStore::WholeSpool;
    if (AttachSpool(*match, line.spoolId, store, -1)) {
      attached.Insert(number);
      m_earlierState += FormatStateLine(*match);
    } else {
      // Missing or cut short: the message counts as new again.
      match->DropStoredCopy();
      if (TWFile::exists(path.c_str())) DeleteSpoolFile(path.c_str());
    }
  }
}

// Gives the entry its spool file, holding what store says, when the file
// ends as a stored message must. received: the bytes the server sent into
// it (-1: an earlier collection's file, whose header additions are known
// already).
bool MailboxAnalysis::AttachSpool(Message& entry, const std::string& spoolId, MessageStore store, long long received) {
  std::string path = SpoolPath(spoolId);
  long long length = 0;
  if (!tw::StoredFileComplete(path, length) || length > INT_MAX) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to open %s", path.c_str());
    return false;
  }
  entry.store = store;
  entry.spoolId = spoolId;
  // No copy of the path: it is made from the spool id when the file is
  // opened (a large mailbox keeps one short id per entry, not a path).
  entry.SetFilePath({});
  entry.SetText({});
  if (store == MessageStore::HeaderOnlySpool) {
    // The size stays the server's; what the filter wrote into the header
    // is added to it.
    if (received >= 0) entry.headerAdded = static_cast<int>(std::max(0LL, length - received));
  } else {
    entry.size = static_cast<int>(length);
    entry.headerAdded = 0;
  }
  return true;
}

void MailboxAnalysis::SpoolNewMessages() {
  m_nextRequest = 0;
  std::optional<CEventLogBatch> logBatch;
  size_t batched = 0;
  for (size_t i = 0; i < m_entries.size();) {
    if (m_entries[i]->store != MessageStore::ServerOnly) {  // known from an earlier collection
      ++i;
      continue;
    }
    ++m_newMessages;
    if (batched++ % kLogBatchMessages == 0) {
      logBatch.reset();
      logBatch.emplace();
    }
    if (SpoolAndFilter(i) == SpoolOutcome::Removed) {
      m_entries.erase(m_entries.begin() + static_cast<long>(i));
      if (m_nextRequest > i) --m_nextRequest;
    } else {
      ++i;
    }
    // A check handed over ahead that has begun is the message under way:
    // it is processed before the time-out.
    if (CollectionTimeUp() && !(m_checker && m_checker->QueuedHasBegun())) {
      EndPipeline();
      return CollectionTimeout(i);
    }
  }
  EndPipeline();
}

void MailboxAnalysis::RequestFetches(size_t index, size_t together) {
  // Entry `index` is asked for now when it has not been; the others wait
  // until `together` fit.
  const size_t held = m_upstream.InFlightCount() + (m_options.checkAhead ? m_upstream.KeptCount() : 0);
  if (index < m_nextRequest && m_upstream.InFlight() && held + together > kPipelineDepth) return;
  m_nextRequest = std::max(m_nextRequest, index);
  while (m_nextRequest < m_entries.size()) {
    const Message& entry = *m_entries[m_nextRequest];
    if (entry.store != MessageStore::ServerOnly || entry.size >= kListSizeMax ||
        m_upstream.Kept().count(entry.serverNumber)) {
      ++m_nextRequest;
      continue;
    }
    const uint64_t bytes = static_cast<uint64_t>(std::max(entry.size, 0));
    // With checks ahead, the answers read and not yet acted on count
    // against the bounds as those in flight do.
    if (!m_upstream.HasRoom(bytes, m_options.checkAhead)) break;
    const bool whole = !m_useTop || (m_options.judge && m_options.judge->WantsWholeMessage(entry.size));
    m_upstream.QueueRequest(whole ? RequestKind::Retr : RequestKind::Top, entry.serverNumber, entry.size);
    ++m_nextRequest;
  }
  // Every request there is room for goes in one send.
  m_upstream.SendQueued();
}

Upstream::FetchedAnswer MailboxAnalysis::TakeAnswer(size_t index) {
  const int number = m_entries[index]->serverNumber;
  RequestFetches(index, m_checker ? kRequestsTogether : 1);
  for (FetchedAnswer answer;;) {
    if (m_upstream.TakeKept(number, answer)) return answer;
    if (!m_upstream.InFlight()) return {};  // never asked: left to the server
    ReadOldestAnswer();
  }
}

void MailboxAnalysis::ReadOldestAnswer() {
  const Upstream::Request& request = m_upstream.Oldest();
  // Read while a check runs: the lines wait for the answer's turn (kept
  // before the answer is read, so a cut answer's lines are kept too).
  // Read in its turn: the lines kept before go first.
  std::unique_ptr<CEventLogCapture> capture;
  if (m_readingAhead) {
    m_aheadLogs.push_back({request.kind == RequestKind::Dele ? -1 : request.serverNumber, {}});
    capture = std::make_unique<CEventLogCapture>(m_aheadLogs.back().lines);
  } else {
    WriteAheadLogs();
  }
  const FetchedAnswer* answer = m_upstream.ReadOldest();
  if (!answer || answer->outcome != FetchedAnswer::Outcome::Spooled) return;
  m_host.NoteSessionFile(answer->spoolId);
  // Read while a check runs: the judge may get ready for this one.
  if (m_readingAhead && m_options.judge && !answer->top) m_options.judge->CheckComing(answer->path);
}

void MailboxAnalysis::ReceiveInFlight() {
  WriteAheadLogs();
  while (m_upstream.InFlight()) ReadOldestAnswer();
}

void MailboxAnalysis::EndPipeline() {
  // A check handed over ahead and not begun is taken back (its spool file
  // goes below).
  if (m_checker) m_checker->Settle();
  ReceiveInFlight();
  for (auto& [number, answer] : m_upstream.Kept())
    if (answer.outcome == FetchedAnswer::Outcome::Spooled) {
      DeleteSpoolFile(answer.path.c_str());
      m_host.ForgetSessionFile(answer.spoolId);
    }
  m_upstream.Forget();
}

bool MailboxAnalysis::CheckAhead(const std::string& spoolPath, int size, int sourceSize, bool archived) {
  if (!m_checker) {
    m_checker = std::make_unique<CheckWorker>(*m_options.judge, tw::CurrentThreadId(), m_options.checkLanes);
    // A check queued ahead does not begin once the collection time is up
    // (by then the session's own look at the time is due, and takes it
    // back): no more than those begun before run past the time.
    if (m_collectionTimeLimit > 0)
      m_checker->SetAheadDeadline(Clock(), m_collectionStartTick + static_cast<uint64_t>(m_collectionTimeLimit) * 1000);
  }
  if (!m_checker->Start(spoolPath, size, sourceSize, archived)) return FilterMessage(spoolPath, size);
  ReadAhead();
  // The lines gathered so far do not wait for a slow check either.
  if (!m_checker->Done()) CEventLog::FlushBatch();
  EventLogLines lines;
  const bool keep = m_checker->Wait(lines);
  WriteEventLogLines(lines);
  return keep;
}

void MailboxAnalysis::QueueNextCheck() {
  // Not once the collection time is up: then the checks under way are the
  // last to begin before the session's own look at the time.
  if (!m_checker || CollectionTimeUp()) return;
  for (const AheadLog& kept : m_aheadLogs)
    if (kept.lines.error) return;
  // The new messages after the one under check, in turn: those queued
  // already, then the next ones while the worker takes more.
  size_t queued = m_checker->Queued();
  size_t next = m_currentIndex;
  for (size_t seen = 0; seen < kChecksQueued; ++seen) {
    ++next;
    while (next < m_entries.size() && m_entries[next]->store != MessageStore::ServerOnly) ++next;
    if (next >= m_entries.size()) return;
    const Message& entry = *m_entries[next];
    if (entry.size >= kListSizeMax) return;
    auto it = m_upstream.Kept().find(entry.serverNumber);
    // Only a message fetched whole and spooled: its check is the one
    // SpoolAndFilter hands over in its turn, with the same sizes. The
    // checks keep message order, so none goes past one that is not.
    if (it == m_upstream.Kept().end() || it->second.outcome != FetchedAnswer::Outcome::Spooled || it->second.top) return;
    if (seen < queued) continue;
    const int judgedSize = static_cast<int>(std::min<size_t>(it->second.received, INT_MAX));
    if (!m_checker->Queue(it->second.path, judgedSize, entry.Size(), entry.archived)) return;
    ++queued;
  }
}

void MailboxAnalysis::ReadAhead() {
  struct Reading {
    bool& flag;
    ~Reading() { flag = false; }
  } reading{m_readingAhead};
  m_readingAhead = true;
  QueueNextCheck();
  while (!m_checker->Done()) {
    // Reading ahead stops at an error line: it waits only for the checks
    // of the messages before its own.
    for (const AheadLog& kept : m_aheadLogs)
      if (kept.lines.error) return;
    {
      m_aheadLogs.push_back({-1, {}});
      CEventLogCapture capture(m_aheadLogs.back().lines);
      RequestFetches(0, kRequestsTogether);
    }
    if (m_aheadLogs.back().lines.empty()) m_aheadLogs.pop_back();
    if (!m_upstream.InFlight() || m_upstream.KeptCount() >= kReadAheadAnswers) return;
    ReadOldestAnswer();
    QueueNextCheck();
  }
}

void MailboxAnalysis::WriteAheadLogs() {
  for (AheadLog& kept : m_aheadLogs) WriteEventLogLines(kept.lines);
  m_aheadLogs.clear();
}

void MailboxAnalysis::WriteAheadLogsThrough(int serverNumber) {
  auto it = std::find_if(m_aheadLogs.begin(), m_aheadLogs.end(),
                         [serverNumber](const AheadLog& kept) { return kept.serverNumber == serverNumber; });
  if (it == m_aheadLogs.end()) return;
  for (auto at = m_aheadLogs.begin(); at != std::next(it); ++at) WriteEventLogLines(at->lines);
  m_aheadLogs.erase(m_aheadLogs.begin(), std::next(it));
}

void MailboxAnalysis::EndCheckAhead() {
  try {
    m_readingAhead = false;
    if (m_checker) m_checker->Settle();
    WriteAheadLogs();
  } catch (...) {
    DebugX("session", __LINE__);
  }
}

MailboxAnalysis::SpoolOutcome MailboxAnalysis::SpoolAndFilter(size_t index) {
  Message& entry = *m_entries[index];
  if (entry.size >= kListSizeMax) return SpoolOutcome::Unfiltered;  // too large to filter (logged by LIST)

  FetchedAnswer fetched = TakeAnswer(index);
  WriteAheadLogsThrough(entry.serverNumber);
  // The whole message was asked for at once (the rules read the body) and
  // refused: its header is asked for as for any other, and the rules are
  // not given a second refusal to wait for.
  bool wholeRefused = false;
  for (;;) {
    RequestKind again;
    if (fetched.outcome == FetchedAnswer::Outcome::TopRefused && !wholeRefused) {
      if (m_useTop) CEventLog().LogEvent(LOG_WARNING, "TOP command not available, downloading whole of message");
      m_useTop = false;
      again = RequestKind::Retr;
    } else if (fetched.outcome == FetchedAnswer::Outcome::Refused && !fetched.top && m_useTop && !wholeRefused) {
      wholeRefused = true;
      again = RequestKind::Top;
    } else {
      break;
    }
    // Asked again once the answers before it are in.
    ReceiveInFlight();
    m_upstream.SendRequest(again, entry.serverNumber, entry.size);
    fetched = TakeAnswer(index);
  }
  if (fetched.outcome != FetchedAnswer::Outcome::Spooled && fetched.outcome != FetchedAnswer::Outcome::Unfiltered)
    return SpoolOutcome::Removed;
  if (fetched.outcome != FetchedAnswer::Outcome::Spooled) return SpoolOutcome::Unfiltered;
  const std::string& path = fetched.path;
  const bool top = fetched.top;
  const size_t received = fetched.received;

  // The copy under judgement (the rules ask whether it holds the header
  // only, and may have the whole message fetched into it); the entry gets
  // its spool id once the copy is kept. The size the judge weighs against
  // its limit is what the server sent, when that is more than it listed.
  SetCurrent(index, path);
  m_downloadFailed = wholeRefused;
  entry.store = top ? MessageStore::HeaderOnlySpool : MessageStore::WholeSpool;
  long long judged = top ? std::max<long long>(entry.Size(), static_cast<long long>(received))
                         : static_cast<long long>(received);
  const int judgedSize = static_cast<int>(std::min<long long>(judged, INT_MAX));
  const bool keep = !top && m_options.checkAhead && m_options.judge
                        ? CheckAhead(path, judgedSize, entry.Size(), entry.archived)
                        : FilterMessage(path, judgedSize);
  if (!keep) {
    if (IsRememberableId(entry.uniqueId)) {
      if (entry.archived)
        m_archivedDeleted.push_back(entry.uniqueId);
      else
        m_deletedChecked.emplace_back(path, entry.uniqueId);
    }
    DeleteSpoolFile(path.c_str());
    m_host.ForgetSessionFile(fetched.spoolId);
    // The DELE's answer is read in its turn; at once without pipelining.
    m_upstream.SendRequest(RequestKind::Dele, entry.serverNumber, 0);
    if (!m_upstream.Pipelining()) ReceiveInFlight();
    return SpoolOutcome::Removed;
  }
  if (!AttachSpool(entry, fetched.spoolId, entry.store, static_cast<long long>(received))) {
    DeleteSpoolFile(path.c_str());
    m_host.ForgetSessionFile(fetched.spoolId);
    entry.DropStoredCopy();
    return SpoolOutcome::Unfiltered;
  }
  return SpoolOutcome::Kept;
}

// The time limit struck after the entry before `next`: the new messages
// from there on stay on the server, untouched, for the next collection.
// Messages known from earlier collections stay in the mailbox.
void MailboxAnalysis::CollectionTimeout(size_t next) {
  // Said even when the last new message was the one under way: the user
  // learns why the collection took so long ("processed k of k").
  auto unprocessed = [](const std::unique_ptr<Message>& e) { return e->store == MessageStore::ServerOnly; };
  int processed = static_cast<int>(next);
  int waiting = static_cast<int>(m_entries.size());
  CEventLog().LogEvent(LOG_INFO, "Timeout during message collection, only processed %d messages of %d waiting",
                       processed, waiting);
  m_entries.erase(std::remove_if(m_entries.begin() + static_cast<long>(next), m_entries.end(), unprocessed),
                  m_entries.end());
  WriteReportMessage("Hollowmere Pro collection timeout notification",
                     "The collection timeout was reached before all pending messages where collected.\r\n" +
                         tw::StrFormatC("Hollowmere Pro processed %d of %d. The remaining messages can be collected by\r\n",
                                        processed, waiting) +
                         "initiating another collecting in your email client.\r\n");
}

void MailboxAnalysis::AddPendingQueue() {
  std::string folder = PendingFolder();
  std::vector<std::string> names;
  for (TWDir dir(folder.c_str(), "*.msg"); !dir.atEnd(); dir.moveNext())
    if (!dir.isDir()) names.emplace_back(dir.fileName());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) continue;
    m_entries.push_back(std::make_unique<Message>(file, path.c_str()));  // reads and closes it
    CEventLog().LogEvent(LOG_INFO, "Pending queue message index %d is %s", static_cast<int>(m_entries.size()),
                         path.c_str());
  }
}

void MailboxAnalysis::AddCollectionReport() {
  if (!m_options.judge) return;
  std::string path = m_options.judge->CloseReport();
  if (!m_collectionReport || path.empty()) return;
  // The report goes over in blocks: a long collection's report is never
  // held whole (it grows by an entry for each message it lists).
  tw::UniqueFd report(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!report.valid()) return;
  std::string block(kReportCopyBlock, '\0');
  ssize_t n = ReadSome(report.get(), block);
  if (n <= 0) return;
  FILE* file = CreateVirtualMessage("Hollowmere Pro Collection Report");
  if (!file) return;
  // Line ends become CR LF and a line that starts with "." is stuffed, so
  // no line of the report can end the message early.
  tw::StoredFormEncoder encoder;
  std::string out;
  bool written = true;
  for (; n > 0 && written; n = ReadSome(report.get(), block)) {
    out.clear();
    encoder.Add(std::string_view(block.data(), static_cast<size_t>(n)), out);
    written = fwrite(out.data(), 1, out.size(), file) == out.size();
  }
  const bool read = n == 0;
  out.clear();
  encoder.Finish(out);
  written = written && fwrite(out.data(), 1, out.size(), file) == out.size();
  written = (fclose(file) == 0) && written;
  if (!written || !read) DropLastReportMessage(written);
}

// ------------------------------------------------------------ report messages

FILE* MailboxAnalysis::CreateVirtualMessage(const char* subject) {
  try {
    std::string spoolId, path;
    FILE* file = CreateReportFile(subject, spoolId, path);
    if (!file) return nullptr;
    m_host.NoteSessionFile(spoolId);
    m_entries.push_back(std::make_unique<Message>(spoolId.c_str()));
    CEventLog().LogEvent(LOG_INFO, "Writing spam report to virtual message %s", path.c_str());
    return file;
  } catch (...) {
    DebugX("session", __LINE__);
  }
  return nullptr;
}

bool MailboxAnalysis::WriteReportMessage(const char* subject, const std::string& body) {
  FILE* file = CreateVirtualMessage(subject);
  if (!file) return false;
  // Line ends become CR LF and a line that starts with "." is stuffed, so
  // no line of the report can end the message early.
  std::string out = tw::ToStoredForm(body);
  bool ok = fwrite(out.data(), 1, out.size(), file) == out.size();
  ok = (fclose(file) == 0) && ok;
  if (ok) return true;
  DropLastReportMessage(true);
  return false;
}

void MailboxAnalysis::DropLastReportMessage(bool logWrite) {
  std::string path = m_entries.back()->FilePath().empty() ? SpoolPath(m_entries.back()->spoolId) : m_entries.back()->FilePath();
  if (logWrite) CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", path.c_str());
  DeleteSpoolFile(path.c_str());
  m_host.ForgetSessionFile(m_entries.back()->spoolId);
  m_entries.pop_back();
}

// ------------------------------------------------------------ rule queries

bool MailboxAnalysis::FilterMessage(const std::string& spoolPath, int size) {
  try {
    if (!m_options.judge) return true;
    MessageDescriptor d = MakeMessageDescriptor(spoolPath.c_str());
    return m_options.judge->Check(d, size, *this);
  } catch (...) {
    DebugX("session", __LINE__);
  }
  return true;
}

bool MailboxAnalysis::DownloadWholeMessage() {
  if (m_downloadFailed) return false;
  bool whole = false;
  try {
    whole = FetchWholeMessage();
  } catch (...) {
    m_downloadFailed = true;
    throw;
  }
  if (!whole) m_downloadFailed = true;
  return whole;
}

bool MailboxAnalysis::FetchWholeMessage() {
  if (m_currentIndex >= m_entries.size()) return true;
  Message& entry = *m_entries[m_currentIndex];
  if (entry.store != MessageStore::HeaderOnlySpool) return true;
  if (m_currentSpoolPath.empty() || ::access(m_currentSpoolPath.c_str(), W_OK) != 0) return false;
  // The whole message goes into a file beside the spool file, which it
  // replaces only once complete: a refusal or a cut keeps the header.
  tw::ReplacingFile whole(m_currentSpoolPath, m_currentSpoolPath + "_whole", 0600, tw::ReplacingFile::Sync::None);
  if (!whole.valid()) return false;
  // The answers already asked for come first: they are kept aside for
  // their turn.
  ReceiveInFlight();
  m_upstream.Send(tw::StrFormatC("RETR %d", entry.serverNumber));
  PeerLine reply = m_upstream.ReadLine(kDownloadPieceMax);
  m_host.KeepClientAlive();
  if (!tw::StartsWithNoCase(reply.text, "+OK")) return false;
  CEventLog().LogEvent(LOG_INFO, "Spooling message to file %s", m_currentSpoolPath.c_str());
  bool written = true;
  m_upstream.CopyAnswer(whole.stream(), kDownloadPieceMax, "Reading Msg %d, %d KB", static_cast<int>(m_currentIndex + 1),
             entry.size, written);
  switch (written ? whole.Commit() : tw::ReplacingFile::Outcome::WriteFailed) {
    case tw::ReplacingFile::Outcome::Replaced:
      break;
    case tw::ReplacingFile::Outcome::WriteFailed:
      CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", whole.tempPath().c_str());
      return false;
    case tw::ReplacingFile::Outcome::RenameFailed:
      return false;
  }
  entry.store = MessageStore::WholeSpool;
  return true;
}

int MailboxAnalysis::MessageSize() const {
  return m_currentIndex < m_entries.size() ? m_entries[m_currentIndex]->Size() : 0;
}

bool MailboxAnalysis::MessageArchived() const {
  return m_currentIndex < m_entries.size() && m_entries[m_currentIndex]->archived;
}

void MailboxAnalysis::NoteArchived(const std::vector<std::string>& spoolPaths) {
  if (spoolPaths.empty()) return;
  std::unordered_set<std::string> secured(spoolPaths.begin(), spoolPaths.end());
  for (auto& [path, id] : m_deletedChecked)
    if (secured.count(path)) m_archivedDeleted.push_back(id);
  m_deletedChecked.clear();
  for (auto& entry : m_entries)
    if (!entry->spoolId.empty() && !entry->IsLocal() && secured.count(SpoolPath(entry->spoolId))) entry->archived = true;
}

bool MailboxAnalysis::MessageHeaderOnly() const {
  return m_currentIndex < m_entries.size() && m_entries[m_currentIndex]->HeaderOnly();
}
