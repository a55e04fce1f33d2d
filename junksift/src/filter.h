// Filter: judges the messages of one mailbox collection. Every Session owns
// one for its life and has it check each new message it spooled; the rule
// editor's script test runs single rules through one.
//
// A check runs the compiled rules in the running order. Rules call back
// through the script functions, which reach the Filter running on their
// thread (Filter::Current, and as the thread's CheckContext) and set its
// verdict flags, the running rating and the decision details. What the
// Filter needs of the message's holder (its size, the whole message for a
// header-only spool file) it asks the MessageSource it is given. The ratings of the rules that say spam add up
// to a score in whole tenths (at most 100, i.e. 10.0); a rule that says
// the message is good ends the check with 0. The score's band decides the
// actions: a collection-report entry, the subject rewrite with the
// "X-Hollowmere-Pro: " decision lines, the archive copy, and whether the
// message goes to the e-mail client at all.
//
// The configuration (rules, weights, bands) is read without a lock: while
// a Filter lives, no load replaces it (FilterCreated/FilterDestroyed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "filtercontext.h"
#include "messageinfo.h"
#include "spoolreplacer.h"

struct MessageDescriptor;
class MessageSource;
class CheckTurn;
class VirusScanner;
class KnownClean;

// Weight of a rule that has none, and the rating a rule starts with.
inline constexpr int kDefaultRuleRating = 50;
// Highest score in tenths (10.0).
inline constexpr int kMaxScoreTenths = 100;
// Files a rule script may hold open at once through FILEOPEN; more are
// refused, so a runaway rule cannot use up the process's descriptors.
inline constexpr int kMaxScriptFiles = 32;

// FILEOPEN's share flags (deny read and write, deny write, deny read,
// deny none).
enum ScriptShareFlag : int {
  kShareDenyReadWrite = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
};

// The sections of a check that follow message order when a session checks
// on two lanes (CheckTurn): the virus scan, from the first scan to the end
// of the last rule that may scan; and the band actions with the report
// entry, from the end of the rules to the end of the check.
enum FilterSection : int { kScanSection = 0, kActionSection = 1 };

class Filter : public CheckContext {
 public:
  Filter();
  // A filter for a second lane of the same session (FilterJudge): it
  // shares first's collection report, archive copies and virus scanner,
  // and runs rule scripts of its own, compiled from the same texts at its
  // first check.
  explicit Filter(Filter& first);
  virtual ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Judges one spooled message of `size` bytes (as the session knows it),
  // held by source. True: the message goes to the e-mail client; false:
  // the session deletes it on the server. Any failure keeps the message
  // (true). turn: the check runs beside another filter's; its scan and its
  // band actions wait for the check before it (null: the only one).
  bool Check(const MessageDescriptor& descriptor, int size, MessageSource& source, CheckTurn* turn = nullptr);
  // Runs one compiled rule on a message (the script test): no flag is
  // cleared or read, no band chosen, no action taken.
  void RunRule(const MessageDescriptor& descriptor, int32_t handle, int rating, MessageSource& source);

  // --- what the script functions call (on the Filter of their thread)
  void IsSpam();
  void IsOK();
  void StopChecking() { m_stop = true; }
  int RuleRating() const { return m_rating; }
  void SetRuleRating(int rating) { m_rating = rating; }
  // Adds "\t" + text + "\n" to the running rule's details when the text
  // holds something other than white space. CR, LF and NUL become blanks:
  // details end up in header lines.
  void AddDecisionDetails(const std::string& text) override;
  MessageInfo* CheckedMessage() override { return &m_view; }
  // Opens a file for a rule script; a small handle (1, 2, ...) or 0 when
  // the name, mode or share flag is malformed or the open fails. Relative
  // names are taken in the rules folder.
  int FileOpen(const char* name, const char* mode, int share);
  // 1 when the handle was open (it is closed now), else 0.
  int FileClose(int handle);
  void CloseScriptFiles();
  // Scans the whole message for viruses; when an attachment was replaced
  // by its notice, the cleaned message takes the spool file's place and
  // the view is opened on it anew: true. A scan that failed or changed
  // nothing leaves the spool file as it was: false.
  bool IsInfected();
  // The session's thread ends: the scanner's engine object ends.
  void ShutdownScanner();
  // The contents a prescan found clean, for the virus scan of the checks
  // (VirusScanner::SetKnownClean).
  void SetKnownClean(std::shared_ptr<KnownClean> known);
  // Called with the spool path just before a check's message scan begins:
  // the rules before the scan may run while a prescan of the same message
  // ends, and the scan finds what it found.
  void SetBeforeScan(std::function<void(const char* spoolPath)> hook) { m_beforeScan = std::move(hook); }
  VirusScanner& Scanner() { return *m_scanner; }

  // --- what the session calls
  // Ends the collection report: closes the report file. Its path when a
  // check wrote at least one entry into it, else "".
  std::string CloseReport();
  // Appends this collection's archive copies to the day files and flushes
  // them to disk, before the session's QUIT; true when all are secured (or
  // there were none).
  bool SecureArchives() { return m_outputs->archive.Secure(); }
  // commit: SecureArchives; then the copies not secured are discarded
  // (every end without a QUIT).
  void MergeArchives(bool commit) { m_outputs->archive.Merge(commit); }
  // The spool paths of the messages whose copies SecureArchives put on
  // disk.
  std::vector<std::string> SecuredArchiveCopies() const { return m_outputs->archive.SecuredSpools(); }

  // --- read access
  MessageInfo& View() { return m_view; }
  const std::string& ReportPath() const { return m_outputs->reportPath; }
  bool ReportHasContent() const { return m_outputs->reportHasContent; }
  const std::string& DecisionBlock() const { return m_decisionBlock; }
  const std::string& ReportDetails() const { return m_reportDetails; }
  const std::string& RuleDetails() const { return m_ruleDetails; }
  const std::string& CurrentRuleName() const { return m_ruleName; }
  // Score (tenths, at least 1) and band (1-5) of the last check.
  int LastScore() const { return m_lastScore; }
  int LastBand() const { return m_lastBand; }
  bool SpamFlag() const { return m_spam; }
  bool GoodFlag() const { return m_good; }
  bool StopFlag() const { return m_stop; }
  const ArchiveCopies& Archive() const { return m_outputs->archive; }

  // The Filter running rules on the calling thread (inside Check or
  // RunRule), or null.
  static Filter* Current();

 private:
  class Running;
  // What the checks of a session write together, in message order: the
  // collection report and the archive copies. The last filter that holds
  // them ends them (End).
  struct Outputs {
    std::string reportPath;
    FILE* reportFile = nullptr;
    bool reportHasContent = false;
    ArchiveCopies archive;
    void End();
  };
  const int32_t* FindRuleScript(const std::string& name) const;
  // Before the first check on a lane: a second lane's own scripts, and on
  // any lane where the scan section ends.
  void PrepareLane();
  int RunRules(bool& endedGood, bool& fired, bool& ruleFailed);
  const std::string& Sender();
  void ComposeDecisionHeader(const std::string& text);
  void WriteCollectionReportEntry(int score, bool endedGood);
  void RewriteSubject(int band);
  // True when the whole message was copied to the band's archive; a
  // message still header-only after the download was asked for is not
  // copied.
  bool ArchiveMessage(int band);

  std::string m_ruleName;
  std::shared_ptr<Outputs> m_outputs;
  std::string m_reportDetails;  // "\n" line ends
  int m_rating = kDefaultRuleRating;
  std::string m_ruleDetails;    // "\t" text "\n" lines
  std::string m_decisionBlock;  // header lines with "\r\n"
  bool m_good = false;
  bool m_spam = false;
  bool m_stop = false;
  MessageInfo m_view;
  const MessageDescriptor* m_descriptor = nullptr;
  MessageSource* m_source = nullptr;  // during Check
  std::map<int, FILE*> m_scriptFiles;
  int m_nextScriptFile = 1;
  SpoolReplacer m_spoolReplacer;  // the subject rewrite's spare file
  std::string m_sender;
  bool m_senderFetched = false;
  int m_lastScore = 0;
  int m_lastBand = 0;
  std::shared_ptr<VirusScanner> m_scanner;
  std::function<void(const char*)> m_beforeScan;
  // During a check beside another filter's: its turn, and the index in
  // RuleOrder of the last rule whose script may scan (its end leaves the
  // scan section; -1: none does).
  CheckTurn* m_turn = nullptr;
  int m_lastScanningRule = -1;
  // A second lane's scripts (rule name to its own handle), compiled once
  // by PrepareLane.
  bool m_ownRules = false;
  bool m_lanePrepared = false;
  std::map<std::string, int32_t> m_ownScripts;
};

// Turns CR, LF and NUL into blanks: text that goes into a header line.
std::string HeaderSafe(std::string text);
// A FILEOPEN mode: "r", "w" or "a", then at most one "+" and one "b" or
// "t", in either order.
bool IsScriptFileMode(const char* mode);
