// Filter: the check of one message (the running order, the score and its
// band, the decision header, subject rewrite, archive, collection report),
// the script test of single rules and the calls scripts make back.
#include "filter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eventlog.h"
#include "filterconfig.h"
#include "filtercontext.h"
#include "filterlists.h"
#include "message.h"
#include "messagejudge.h"
#include "messagesource.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/textfmt.h"
#include "scriptfunctions_table.h"
#include "textcase.h"
#include "twscript.h"
#include "virusscanner.h"

namespace {

thread_local Filter* tRunning = nullptr;

// The handle of a rule of the running order in scripts: the exact name,
// else the one rule whose name differs only in letter case (the order is
// completed without regard to case, so such a rule would otherwise never
// run).
template <typename Handle>
const Handle* FindIn(const std::map<std::string, Handle>& scripts, const std::string& name) {
  auto it = scripts.find(name);
  if (it != scripts.end()) return &it->second;
  const Handle* found = nullptr;
  for (const auto& [rule, handle] : scripts) {
    if (!tw::EqualsNoCase(rule, name)) continue;
    if (found) return nullptr;  // ambiguous
    found = &handle;
  }
  return found;
}

int RuleWeight(const std::string& name) {
  auto it = RuleWeights.find(tw::UpperCopy(name));
  if (it == RuleWeights.end()) return kDefaultRuleRating;
  return static_cast<int>(std::min(it->second, static_cast<unsigned>(kMaxScoreTenths)));
}

// "\n" line ends as "\r\n".
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool IsBlankText(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
  return true;
}

// The line without its line end.
std::string_view Chomped(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool WriteText(FILE* f, std::string_view text) {
  return text.empty() || fwrite(text.data(), 1, text.size(), f) == text.size();
}

}  // namespace

// Marks the Filter as the one running rules on this thread for a scope,
// and as the thread's check context.
class Filter::Running {
 public:
  explicit Running(Filter* filter) : m_previous(tRunning), m_scope(*filter) { tRunning = filter; }
  ~Running() { tRunning = m_previous; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Filter* m_previous;
  CheckScope m_scope;
};

Filter* Filter::Current() { return tRunning; }

std::string HeaderSafe(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return text;
}

bool IsScriptFileMode(const char* mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  bool plus = false, kind = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+' && !plus) {
      plus = true;
    } else if ((*p == 'b' || *p == 't') && !kind) {
      kind = true;
    } else {
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------ life

Filter::Filter()
    : m_outputs(std::make_shared<Outputs>()),
      m_view(FilterChunkLimits()),
      m_scanner(std::make_shared<VirusScanner>()) {
  FilterCreated();
  try {
    std::string folder = FilterDataRoot() + "/state";
    tw::MakeFolders(folder, 0700);
    std::string& reportPath = m_outputs->reportPath;
    if (tw::FormatPath(reportPath, "%s/session%08lx.log", folder.c_str(), tw::CurrentThreadId())) {
      // The collection report names senders and subjects: the user's alone.
      int fd = ::open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      m_outputs->reportFile = fd >= 0 ? fdopen(fd, "w") : nullptr;
      if (fd >= 0 && !m_outputs->reportFile) ::close(fd);
      if (!m_outputs->reportFile) CEventLog().LogEvent(LOG_ERROR, "Unable to create file %s", reportPath.c_str());
    }
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}

Filter::Filter(Filter& first)
    : m_outputs(first.m_outputs),
      m_view(FilterChunkLimits()),
      m_scanner(first.m_scanner),
      m_beforeScan(first.m_beforeScan),
      m_ownRules(true) {
  FilterCreated();
}

Filter::~Filter() {
  try {
    CloseScriptFiles();
    for (const auto& [name, handle] : m_ownScripts) CloseScript(handle);
    if (m_outputs.use_count() == 1) m_outputs->End();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  FilterDestroyed();
}

void Filter::Outputs::End() {
  if (reportFile) fclose(reportFile);
  reportFile = nullptr;
  if (!reportPath.empty()) ::unlink(reportPath.c_str());
  // Copies no QUIT secured are not kept.
  archive.Merge(false);
}

std::string Filter::CloseReport() {
  Outputs& out = *m_outputs;
  if (out.reportFile) {
    if (fclose(out.reportFile) != 0) CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", out.reportPath.c_str());
    out.reportFile = nullptr;
  }
  return out.reportHasContent ? out.reportPath : std::string();
}

const int32_t* Filter::FindRuleScript(const std::string& name) const {
  return FindIn(m_ownRules ? m_ownScripts : RuleScripts, name);
}

void Filter::PrepareLane() {
  m_lanePrepared = true;
  if (m_ownRules) {
    for (const auto& [name, index] : RuleScriptSources) {
      if (index >= RuleTexts.size()) continue;
      const int32_t handle = CreateScript();
      if (handle == 0) continue;
      if (ParseScript(handle, RuleTexts[index].c_str())) {
        m_ownScripts[name] = handle;
      } else {
        CloseScript(handle);
      }
    }
  }
  // A later rule could scan again: the scan section lasts until the last
  // rule that may.
  m_lastScanningRule = -1;
  for (size_t i = 0; i < RuleOrder.size(); ++i) {
    const size_t* source = FindIn(RuleScriptSources, RuleOrder[i]);
    if (source && *source < RuleTexts.size() && ScriptScansForViruses(RuleTexts[*source]))
      m_lastScanningRule = static_cast<int>(i);
  }
}

// ------------------------------------------------------------ the check

bool Filter::Check(const MessageDescriptor& descriptor, int size, MessageSource& source, CheckTurn* turn) {
  Running running(this);
  CEventLogBatch logBatch;  // the check's lines go to the event log in one write
  bool keep = true;
  m_turn = turn;
  try {
    if (turn && !m_lanePrepared) PrepareLane();
    m_stop = false;
    m_descriptor = &descriptor;
    m_source = &source;
    m_view.Reset(&descriptor, &source);
    m_view.ClearUserMacros();
    m_reportDetails.clear();
    m_decisionBlock.clear();
    m_sender.clear();
    m_senderFetched = false;

    const char* spool = descriptor.spoolPath ? descriptor.spoolPath : "";
    int64_t total = 0;
    bool endedGood = false, fired = false, ruleFailed = false;
    int64_t limit = std::max<int64_t>(FilterConfig.maxSpamSize, 0);
    if (size > limit) {
      CEventLog().LogEvent(LOG_INFO, "Large message, skipping scanning phase");
    } else {
      CEventLog().LogEvent(LOG_INFO, "Checking %s against rules", spool);
      total = RunRules(endedGood, fired, ruleFailed);
    }

    const int score = total <= 0 ? 1 : static_cast<int>(total);
    const int band = RatingBandForScore(score);
    m_lastScore = score;
    m_lastBand = band;
    // The report, the subject and the archive in message order.
    if (turn) turn->Enter(kActionSection);
    if (fired) WriteCollectionReportEntry(score, endedGood);
    RewriteSubject(band);
    const bool archived = ArchiveMessage(band);
    keep = RatingBands[band - 1].allowThrough;
    if (!keep && ruleFailed) {
      // A message that broke a rule was not judged by all of them: it is
      // delivered rather than deleted on the server.
      CEventLog().LogEvent(LOG_WARNING, "A rule failed on %s, message kept", spool);
      keep = true;
    }
    if (!keep && RatingBands[band - 1].archive && !archived) {
      // The server's copy would be the last one.
      CEventLog().LogEvent(LOG_WARNING, "Message %s not archived, so not deleted", spool);
      keep = true;
    }
  } catch (...) {
    DebugX("filter", __LINE__);
    keep = true;
  }
  m_source = nullptr;
  m_turn = nullptr;
  try {
    m_view.Close();
    CloseScriptFiles();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  return keep;
}

// Runs the running order; gives the total in tenths (at most 100).
int Filter::RunRules(bool& endedGood, bool& fired, bool& ruleFailed) {
  int64_t total = 0;
  bool exhausted = true;
  for (size_t index = 0; index < RuleOrder.size(); ++index) {
    const std::string& name = RuleOrder[index];
    if (m_turn && static_cast<int>(index) == m_lastScanningRule + 1) m_turn->Leave(kScanSection);
    if (m_stop) {
      exhausted = false;
      break;
    }
    int rating = kDefaultRuleRating;
    m_good = m_spam = false;
    m_ruleDetails.clear();
    const int32_t* handle = FindRuleScript(name);
    // One information line per rule: "Running %s" names a rule that runs;
    // the bare name, which would repeat it, is then a debug line.
    CEventLog().LogEvent(handle ? LOG_DEBUG : LOG_INFO, "%s", name.c_str());
    if (handle) {
      CEventLog().LogEvent(LOG_INFO, "Running %s", name.c_str());
      m_view.SelectSegment(1);
      m_view.ClearAddressCursor();
      ResetScript(*handle);
      m_rating = RuleWeight(name);
      if (RunScript(*handle) != 0) {
        const char* text = nullptr;
        int line = 0;
        GetError(*handle, &text, &line, nullptr, nullptr);
        CEventLog().LogEvent(LOG_WARNING, "Rule '%s' failed: %s (line %d)", name.c_str(), text ? text : "", line);
        // A broken rule gives no verdict.
        m_good = m_spam = false;
        m_ruleDetails.clear();
        ruleFailed = true;
      }
      rating = m_rating;
    }
    m_ruleName = name;
    if (m_spam) {
      total += rating;
      if (total < INT_MIN / 2) total = INT_MIN / 2;
      fired = true;
      ComposeDecisionHeader(tw::StrFormatC("Rule '%s' detected spam from %s, rating total %.1f", name.c_str(),
                                           Sender().c_str(), std::min<int64_t>(total, kMaxScoreTenths) / 10.0));
      if (total >= kMaxScoreTenths) {
        total = kMaxScoreTenths;
        m_ruleDetails.clear();
        ComposeDecisionHeader("Max spam rating reached, skipping further rules");
        exhausted = false;
        break;
      }
    }
    if (m_good) {
      ComposeDecisionHeader(tw::StrFormatC("Rule '%s' detected message from %s OK", name.c_str(), Sender().c_str()));
      total = 0;
      fired = true;
      endedGood = true;
      exhausted = false;
      break;
    }
  }
  if (exhausted && total == 0 && !m_good) CEventLog().LogEvent(LOG_INFO, "No rules matched");
  return static_cast<int>(total);
}

const std::string& Filter::Sender() {
  if (m_senderFetched) return m_sender;
  m_senderFetched = true;
  // Part 1 is asked directly, so the rule's selected part stays.
  if (m_view.Open(m_descriptor)) {
    if (Chunk* first = m_view.FirstPart()) first->HeaderValue(m_view.PartSource(), "FROM", m_sender);
  }
  return m_sender;
}

void Filter::ComposeDecisionHeader(const std::string& text) {
  std::string safe = HeaderSafe(text);
  CEventLog().LogEvent(LOG_INFO, "%s", safe.c_str());
  m_decisionBlock += "X-Hollowmere-Pro: " + safe + "\r\n" + WithCrLf(m_ruleDetails);
  m_reportDetails += safe + "\n" + m_ruleDetails;
}

void Filter::WriteCollectionReportEntry(int score, bool endedGood) {
  Outputs& out = *m_outputs;
  if (!out.reportFile || !RatingBands[m_lastBand - 1].collectionEmail) return;
  std::string from, subject;
  if (m_view.Open(m_descriptor)) {
    if (Chunk* first = m_view.FirstPart()) {
      first->HeaderValue(m_view.PartSource(), "FROM", from);
      first->HeaderValue(m_view.PartSource(), "SUBJECT", subject);
    }
  }
  m_view.SelectSegment(1);
  std::string entry = "-----------------\n";
  entry += "From: " + HeaderSafe(from) + "\n";
  entry += "Subject: " + HeaderSafe(subject) + "\n";
  entry += "=================\n";
  entry += endedGood ? std::string("Message OK") : tw::StrFormatC("SPAM - rating %0.1f", score / 10.0);
  entry += "\n=================\n";
  entry += m_reportDetails;
  entry += "-----------------\n\n";
  std::string crlf = WithCrLf(entry);
  if (!WriteText(out.reportFile, crlf) || fflush(out.reportFile) != 0) {
    CEventLog().LogEvent(LOG_ERROR, "Unable to write %s", out.reportPath.c_str());
    return;
  }
  out.reportHasContent = true;
}

// ------------------------------------------------------------ band actions

void Filter::RewriteSubject(int band) {
  const RatingBand& settings = RatingBands[band - 1];
  if (!settings.subject || !m_descriptor || !m_descriptor->spoolPath) return;
  const std::string spool = m_descriptor->spoolPath;
  m_view.EnsureLoaded(m_descriptor);

  std::string subjectLine;
  {
    std::string expanded;
    if (m_view.Open(m_descriptor) && m_view.FirstPart())
      m_view.FirstPart()->ExpandMacros(m_view.PartSource(), expanded, settings.subjectMacro);
    subjectLine = "Subject: " + HeaderSafe(expanded) + "\r\n";
  }

  // The message as the view read it while writers were kept out; the
  // file itself when the view holds no copy (an empty file).
  std::string_view text = m_view.HeldText();
  std::string fileText;
  if (text.empty()) {
    tw::UniqueFd in(::open(spool.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to open file %s", spool.c_str());
      return;
    }
    if (!tw::ReadFdContents(in.get(), fileText)) {
      CEventLog().LogEvent(LOG_ERROR, "Unable to create file %s", (spool + "_temp").c_str());
      return;
    }
    text = fileText;
  }

  // The new header: each line as it was, the subject line replaced (or
  // added), the decision lines and the empty line at its end. The body
  // after it is written as it is.
  std::string head;
  bool inHeader = true, subjectSeen = false, lastEnded = true;
  size_t pos = 0;
  while (inHeader && pos < text.size()) {
    const size_t lineEnd = text.find('\n', pos);
    const size_t next = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    std::string_view line = text.substr(pos, next - pos);
    pos = next;
    lastEnded = line.back() == '\n';
    std::string_view bare = Chomped(line);
    if (bare.empty() || (bare == "." && lastEnded)) {
      // The end of the header (an empty line, or the end of a stored
      // message that has no empty line after its header).
      if (!subjectSeen) head += subjectLine;
      head += m_decisionBlock;
      head += "\r\n";
      if (!bare.empty()) head += line;
      inHeader = false;
    } else if (tw::StartsWithNoCase(line, "subject:")) {
      head += subjectLine;
      subjectSeen = true;
    } else {
      head += line;
    }
  }
  if (inHeader) {
    // A header cut off by the end of the file.
    if (!lastEnded) head += "\r\n";
    if (!subjectSeen) head += subjectLine;
    head += m_decisionBlock;
  }

  // The new text goes into a file beside the spool file and takes its
  // place in one step.
  std::string written;
  const SpoolReplacer::Outcome outcome = m_spoolReplacer.Replace(spool, head, text.substr(pos), written);
  m_view.Close();
  if (outcome == SpoolReplacer::Outcome::WriteFailed)
    CEventLog().LogEvent(LOG_ERROR, "Unable to create file %s", written.c_str());
  else if (outcome == SpoolReplacer::Outcome::RenameFailed)
    CEventLog().LogEvent(LOG_ERROR, "Unable to rename %s to %s", written.c_str(), spool.c_str());
}

bool Filter::ArchiveMessage(int band) {
  const RatingBand& settings = RatingBands[band - 1];
  if (!settings.archive || !m_descriptor || !m_descriptor->spoolPath) return false;
  // A collection that ended before the server answered its QUIT archived
  // it: the archive has its copy (and the band may delete it on the
  // server, as after a copy made now).
  if (m_source && m_source->MessageArchived()) {
    CEventLog().LogEvent(LOG_INFO, "Message %s is in the archive already, not archived again", m_descriptor->spoolPath);
    return true;
  }
  m_view.EnsureLoaded(m_descriptor);
  m_view.Close();
  // The header alone is no copy of the message (the whole-message download
  // failed): the archive gets nothing, so a band that deletes keeps the
  // message on the server.
  if (m_source && m_source->MessageHeaderOnly()) {
    CEventLog().LogEvent(LOG_WARNING, "Message %s is still header only, not archived", m_descriptor->spoolPath);
    return false;
  }
  return m_outputs->archive.Append(settings.archivePath, m_descriptor->spoolPath, time(nullptr));
}

// ------------------------------------------------------------ virus scan

bool Filter::IsInfected() {
  if (!m_descriptor || !m_descriptor->spoolPath) return false;
  m_view.EnsureLoaded(m_descriptor);
  // The header alone holds no attachment: without the whole message
  // nothing is scanned, and nothing is held back.
  if (m_source && m_source->MessageHeaderOnly()) {
    CEventLog().LogEvent(LOG_WARNING, "virus: %s is still header only, not scanned", m_descriptor->spoolPath);
    return false;
  }
  // The scanner is the session's: one message at a time, in order.
  if (m_turn) m_turn->Enter(kScanSection);
  if (m_beforeScan) m_beforeScan(m_descriptor->spoolPath);
  // The bodies the rules decoded are not kept beside the scan's own
  // decoding: a big attachment is then held once, not twice.
  m_view.ReleaseBodies();
  // The scan walks the view's copy of the file rather than reading it
  // again.
  if (m_scanner->ScanMessage(*m_descriptor, m_view.HeldText()) == 1) return false;
  m_view.Close();
  bool replaced = m_scanner->ReplaceMessage(*m_descriptor);
  // The view's parts describe the old file: read the new one afresh.
  m_view.Reset(m_descriptor, m_source);
  m_view.Open(m_descriptor);
  return replaced;
}

void Filter::ShutdownScanner() { m_scanner->TerminateSavi(); }

void Filter::SetKnownClean(std::shared_ptr<KnownClean> known) { m_scanner->SetKnownClean(std::move(known)); }

// ------------------------------------------------------------ script test

void Filter::RunRule(const MessageDescriptor& descriptor, int32_t handle, int rating, MessageSource& source) {
  Running running(this);
  try {
    m_descriptor = &descriptor;
    m_view.Reset(&descriptor, &source);
    m_view.ClearUserMacros();
    m_view.ClearAddressCursor();
    m_decisionBlock.clear();
    m_reportDetails.clear();
    m_ruleDetails.clear();
    m_sender.clear();
    m_senderFetched = false;
    ResetScript(handle);
    m_rating = rating;
    RunScript(handle);
  } catch (...) {
    DebugX("filter", __LINE__);
  }
}

// ------------------------------------------------------------ for scripts

void Filter::IsSpam() {
  if (FilterConfig.debugLogging) CEventLog().LogEvent(LOG_INFO, "IsSpam called");
  m_spam = true;
}

void Filter::IsOK() {
  if (FilterConfig.debugLogging) CEventLog().LogEvent(LOG_INFO, "IsOK called");
  m_good = true;
}

void Filter::AddDecisionDetails(const std::string& text) {
  if (IsBlankText(text)) return;
  m_ruleDetails += "\t" + HeaderSafe(text) + "\n";
}

int Filter::FileOpen(const char* name, const char* mode, int share) {
  if (!name || !*name || !IsScriptFileMode(mode)) return 0;
  int lockOp = 0;
  switch (share) {
    case kShareDenyReadWrite:
    case kShareDenyRead: lockOp = LOCK_EX; break;
    case kShareDenyWrite: lockOp = LOCK_SH; break;
    case kShareDenyNone: break;
    default: return 0;
  }
  if (m_scriptFiles.size() >= static_cast<size_t>(kMaxScriptFiles)) {
    CEventLog().LogEvent(LOG_WARNING, "FILEOPEN refused: %d files open", kMaxScriptFiles);
    return 0;
  }
  // A rule may pass message text as the name: only files of the rules
  // folder are opened, and any other name ends the rule with a run error.
  std::string path;
  if (!RulesFolderFilePath(name, path)) {
    CEventLog().LogEvent(LOG_WARNING, "FILEOPEN refused: '%s' is no file of the rules folder", DetailText(name).c_str());
    FailScriptCall("FILEOPEN: the file must be in the rules folder");
    return 0;
  }

  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | (plus ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY));
  if (mode[0] != 'r') flags |= O_CREAT;
  if (mode[0] == 'a') flags |= O_APPEND;
  tw::RegularOpen how = tw::RegularOpen::Failed;
  tw::UniqueFd fd = tw::OpenRegularFile(path.c_str(), flags, 0666, &how);
  if (how == tw::RegularOpen::NotRegular)
    CEventLog().LogEvent(LOG_WARNING, "FILEOPEN refused: '%s' is not a regular file", DetailText(name).c_str());
  if (!fd.valid()) return 0;
  // The sharing check comes before a "w" empties the file.
  if (lockOp && ::flock(fd.get(), lockOp | LOCK_NB) != 0) return 0;
  if (mode[0] == 'w' && ::ftruncate(fd.get(), 0) != 0) return 0;
  std::string streamMode;
  for (const char* p = mode; *p; ++p)
    if (*p != 't') streamMode += *p;
  FILE* f = fdopen(fd.get(), streamMode.c_str());
  if (!f) return 0;
  fd.release();

  while (m_scriptFiles.count(m_nextScriptFile) || m_nextScriptFile <= 0) {
    m_nextScriptFile = m_nextScriptFile == INT_MAX ? 1 : m_nextScriptFile + 1;
  }
  int handle = m_nextScriptFile;
  m_nextScriptFile = m_nextScriptFile == INT_MAX ? 1 : m_nextScriptFile + 1;
  m_scriptFiles[handle] = f;
  return handle;
}

int Filter::FileClose(int handle) {
  auto it = m_scriptFiles.find(handle);
  if (it == m_scriptFiles.end()) return 0;
  fclose(it->second);
  m_scriptFiles.erase(it);
  return 1;
}

void Filter::CloseScriptFiles() {
  for (auto& [handle, f] : m_scriptFiles) fclose(f);
  m_scriptFiles.clear();
}
