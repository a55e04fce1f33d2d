// VirusScanner: the anti-virus stage of the filter. Each Filter holds one,
// on its session's worker thread. A message scan decodes every attachment
// of the spooled message into a workfile (held in memory where the engine
// scans memory), has it scanned by the scanner's engine, and builds a
// cleaned copy in which each infected, encrypted or unscannable
// attachment is replaced by a notice part; the copy ("<spool>_vtmp",
// written only then) then replaces the spool file.
//
// Engine modes ("VirusEngine", or "Engine" when present):
//   0  the in-process engine (SaviEngine; the libclamav layer)
//   1  the command-line scanner "<SweepPath>/sweep", one run per workfile
//   2 (and any other value)  an on-access scanner: the workfile is read to
//      its end, and one that cannot be read counts as infected. Linux has
//      no such scanner: the mode is refused (logged) and the engine (0)
//      scans instead, unless the environment stands in for one (tests'
//      readWorkfile). With no value, the engine (0) too.
//
// Settings: key "hmpro", path "/antivirus" of SettingsCollection, read
// once when the scanner is made. Files under DataRoot: "state/infection.txt"
// (the findings of the message scanned last) and "state/scan.txt" (the
// command-line scanner's output); workfiles go to the quarantine folder
// when "Quarantine" is on, else to "state".
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fsops.h"
#include "saviengine.h"
#include "scanlinereader.h"
#include "workfiles.h"

struct MessageDescriptor;

// Engine modes.
inline constexpr int kEngineSavi = 0;
inline constexpr int kEngineSweep = 1;
inline constexpr int kEngineCompatibility = 2;

// The mode a stored one runs as when no on-access scanner stands behind
// it: the command-line scanner as it is, anything else the engine.
inline int EffectiveEngineMode(int mode) { return mode == kEngineSweep ? kEngineSweep : kEngineSavi; }

// How long one run of the command-line scanner may take.
inline constexpr int kSweepTimeoutMs = 60000;
// The exit code taken for a command-line scanner that was ended (the
// system's "timeout" error).
inline constexpr int kSweepTimeoutExitCode = 1460;
// DeleteWorkfile and MoveWorkfile: tries and pause.
inline constexpr int kWorkfileTries = 25;
inline constexpr int kWorkfileRetryMs = 100;
// Quarantine move: tries and pause.
inline constexpr int kQuarantineTries = 20;
inline constexpr int kQuarantineRetryMs = 25;
// The spool file's open: tries and pause.
inline constexpr int kSpoolOpenTries = 25;
inline constexpr int kSpoolOpenRetryMs = 100;

// What the scanner takes from outside besides its settings. A default one
// is the real thing; tests replace parts.
struct ScannerEnvironment {
  // Makes the in-process engine object (null: the process's libclamav
  // layer with the signatures of "SignaturePath").
  SaviEngineFactory createEngine;
  // Limit of one command-line scanner run.
  int sweepTimeoutMs = kSweepTimeoutMs;
  // Engine 2's read of a workfile to its end: true when it could be read
  // whole (null: open and read it).
  std::function<bool(const std::string& path)> readWorkfile;
};

// Whether a ReportInfection call reports a finding, reports one whose
// workfile could not be made (nothing to delete or quarantine), or ends a
// TNEF block.
enum class ReportCall { Finding, FindingWithoutWorkfile, TnefSummary };

// Containers and enclosed messages nested deeper than this are not walked
// into (the walk recurses once per level, and mail decides the depth):
// such a part is withheld as one that cannot be scanned, with this error.
inline constexpr int kMaxNesting = 100;
inline constexpr int kScanErrorNesting = ELOOP;

// What the walk does with an attachment part: scan it, or withhold it
// unscanned (it cannot be opened).
enum class PartScan { Scan, Withhold };

class KnownClean;

// What a walk of a message is for: the message scan, or a prescan that
// only has the engine look at the attachments (Prescan).
enum class ScanPass { Message, Prescan };

// The largest message a prescan walks: its cleaned copy stays in memory.
inline constexpr size_t kPrescanLimit = 4 << 20;
// The room a scanner keeps for reading spool files: most mail fits, and
// a rare large message's room is given back when its scan ends.
inline constexpr size_t kSpoolBufferKeptRoom = 1 << 20;

class VirusScanner {
 public:
  VirusScanner();
  explicit VirusScanner(ScannerEnvironment environment);
  virtual ~VirusScanner();
  VirusScanner(const VirusScanner&) = delete;
  VirusScanner& operator=(const VirusScanner&) = delete;

  // ---- scanner and engine (virusscanner.cpp)
  // Makes the engine object and its notification sink for engine 0.
  bool InitSavi();
  // Sets the engine object's options for a message (engine 0, with an
  // engine object).
  void ConfigureSavi();
  // Ends the engine object; harmless in every mode and when called twice.
  void TerminateSavi();
  void SetSaviOption(const char* name, unsigned value);
  // Retrying delete (a file already gone counts as deleted) and move
  // (never onto an existing file). True when done.
  bool DeleteWorkfile(const std::string& path);
  bool MoveWorkfile(const std::string& from, const std::string& to);
  // Set by the notification sink: the file under scan is an encrypted
  // archive.
  void SetEncrypted() { m_encrypted = true; }

  // ---- message scan (messagescan.cpp; the walk, shared with the
  // prescan, in messagewalk.cpp)
  // 1: the message is unchanged (nothing replaced, or not scanned);
  // 0: at least one attachment was replaced in the cleaned copy.
  // held: the spool file's bytes when the caller already holds them in
  // memory under a shared lock (the filter's view of the message); the
  // file is then not opened again. Empty: the file is read.
  int ScanMessage(const MessageDescriptor& descriptor, std::string_view held = {});
  // The prescan of a message about to be checked, held in memory
  // (message: its stored form, at most kPrescanLimit bytes): its
  // attachments are walked and decoded as ScanMessage would, and handed
  // to the in-process engine, which remembers the contents it finds
  // clean; the message's own scan later finds them known and goes
  // quicker. Nothing else: no file is made or removed, nothing reported,
  // no lock taken, and whatever the engine finds is left to the message
  // scan. Only with the in-process engine scanning memory (engine 0, not
  // "LeaveWorkfile"); otherwise it does nothing. Lines logged meanwhile
  // are the caller's to drop.
  void Prescan(const MessageDescriptor& descriptor, std::string_view message);
  // Whether Prescan would do anything with these settings (the scan on,
  // engine 0, no "LeaveWorkfile"): a caller need not read a message for it
  // otherwise.
  bool Prescans() const { return m_scan && m_engineMode == kEngineSavi && !m_leaveWorkfile; }
  // Where prescans put the contents the engine found clean, and message
  // scans look them up (by the spool path of their message): such a
  // content is taken as clean without the engine, when the engine object
  // has the same identity (SaviEngine::ScanIdentity). Null: none.
  void SetKnownClean(std::shared_ptr<KnownClean> known) { m_knownClean = std::move(known); }
  // Puts the cleaned copy in place of the spool file (after ScanMessage
  // answered 0 and the caller closed its handles on the spool file). False
  // when the spool file is left as it was.
  bool ReplaceMessage(const MessageDescriptor& descriptor);
  // Walks one part (recursively for containers). enclosingDelimiter: null
  // at the top level. True: the enclosing container walks on.
  bool ScanMimePart(const MessageDescriptor& descriptor, const std::vector<std::string>& mimeTypes,
                    FILE* input, FILE* output, const char* enclosingDelimiter);
  // Reads one line into line from offset on (the line's bytes replace
  // what stood there). The count of bytes read, 0 at the end of the input,
  // -1 on a read error.
  int ReadLine(FILE* input, std::string& line, size_t offset = 0);
  // One header field with its continuation lines, line ends kept;
  // answers like ReadLine.
  int ReadHeaderLine(FILE* input, std::string& field);
  static bool IsBlankLine(const char* text);
  // A file name from a MIME parameter value, made safe (SafeWorkfileName).
  static std::string UnquoteFileName(const char* value);

  // ---- attachment decoders (decoders' own sources)
  // True when line began a block that was read, scanned and written (the
  // block or its notice) to output; false (nothing read) otherwise.
  bool ExtractUuencoded(const std::string& line, FILE* input, FILE* output, const MessageDescriptor& descriptor);
  bool ExtractBinHex(const std::string& line, FILE* input, FILE* output, const MessageDescriptor& descriptor);
  // True when the workfile is a TNEF stream with an infected component
  // (reported; the notice stands in output).
  bool ScanTnef(const std::string& workfile, FILE* output, const MessageDescriptor& descriptor);
  // Writes one TNEF component (length bytes of tnef from its position) to
  // a workfile named after title, scans it and deletes it. True when it
  // was reported.
  bool ExtractTnefComponent(FILE* tnef, uint64_t length, const std::string& title, const std::string& tnefPath,
                            FILE* output, const MessageDescriptor& descriptor);

  // ---- file scan, reports, quarantine, update alert (filescan.cpp)
  // Scans one workfile with the scanner's engine. True when it was
  // reported (its notice stands in output) or is to be treated as handled;
  // false when it is clean or let through. output may be null (nothing is
  // written to it). tnefPath: the TNEF block's workfile when path is one
  // of its components.
  bool ScanFile(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                const std::string* tnefPath = nullptr);
  bool PassLockedArchive(bool failed, const std::string& path, const MessageDescriptor& descriptor);
  // Writes the notice into output, the report lines into "infection.txt",
  // the log lines, and deletes or quarantines the workfile.
  void ReportInfection(const MessageDescriptor& descriptor, EnumSweepResults* results, FILE* output,
                       const std::string& path, int error, const std::string* tnefPath, ReportCall call);
  void CheckUpdateAlert();
  // The Subject and From of the message under scan, for the alert check.
  void NoteMessageFields(const std::string& subject, const std::string& from) {
    m_subject = subject;
    m_from = from;
  }

  // ---- read access (and for tests)
  int EngineMode() const { return m_engineMode; }
  bool Quarantine() const { return m_quarantine; }
  const std::string& QuarantineFolder() const { return m_quarantineFolder; }
  const std::vector<std::string>& MimeTypes() const { return m_mimeTypes; }
  bool MacVirusCheck() const { return m_macVirusCheck; }
  bool PassLockedArchives() const { return m_passLockedArchives; }
  bool ScanArchives() const { return m_scanArchives; }
  bool UpdateEnabled() const { return m_updateEnabled; }
  bool FullScan() const { return m_fullScan; }
  const std::string& UpdateFrom() const { return m_updateFrom; }
  const std::string& UpdateSubject() const { return m_updateSubject; }
  const std::string& UpdateCommand() const { return m_updateCommand; }
  const std::string& SweepPath() const { return m_sweepPath; }
  const std::string& SignaturePath() const { return m_signaturePath; }
  bool LeaveWorkfile() const { return m_leaveWorkfile; }
  bool ScanEnabled() const { return m_scan; }
  bool Unchanged() const { return m_unchanged; }
  bool Encrypted() const { return m_encrypted; }
  bool HasSavi() const { return m_savi != nullptr; }
  const std::string& SweepOptions() const { return m_sweepOptions; }
  const std::string& CleanedCopyPath() const { return m_cleanedCopyPath; }
  const std::string& Subject() const { return m_subject; }
  const std::string& From() const { return m_from; }
  // DataRoot + "/state", and where workfiles go.
  static std::string StateFolder();
  std::string WorkfileFolder() const;
  static std::string InfectionReportPath();  // state/infection.txt
  static std::string ScanOutputPath();       // state/scan.txt
  // The command-line scanner's options for a message, from ScanArchives
  // and FullScan: "-ARCHIVE -SC -F -UUE" ... "-NARCHIVE   -UUE".
  std::string BuildSweepOptions() const;

  // Held by a message scan (ScanMessage) from its start to its end:
  // "infection.txt" and "scan.txt" have one path for all sessions. The
  // file scan and the reports do not take it themselves.
  static std::mutex s_scanFilesMutex;
  // Set when a report may have been written to "infection.txt" since a
  // message scan last deleted it (and at the start of the process, for
  // one left by an earlier run).
  static std::atomic<bool> s_reportMayExist;

 private:
  void ReadSettings();
  void LogStartup();
  bool ScanFileSavi(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                    const std::string* tnefPath);
  bool ScanFileSweep(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                     const std::string* tnefPath);
  bool ScanFileCompatibility(std::string& path, FILE* output, const MessageDescriptor& descriptor,
                             const std::string* tnefPath);
  // Moves a workfile into the quarantine folder under its name or the
  // first free "_%03d" name; target: where it went.
  bool QuarantineWorkfile(const std::string& path, std::string& target, int& error);
  // The virus names of a finding: from the engine object's results
  // (none when they could not be reset), else from "scan.txt".
  std::vector<std::string> VirusNames(EnumSweepResults* results, bool resultsUsable);
  // The engine object asked for a re-initialisation: a fresh one,
  // configured for the message.
  bool ReinitialiseSavi();

  // ---- helpers of the message walk (messagewalk.cpp), its workfiles
  // (messagescan.cpp) and the decoders (their sources)
  // The walk of one part: in reads the spool file, delimiters are those
  // of the containers around the part (the nearest last), depth its
  // nesting.
  bool WalkPart(const MessageDescriptor& descriptor, const std::vector<std::string>& mimeTypes, ScanLineReader& in,
                FILE* output, const DelimiterStack& delimiters, int depth);
  // A part copied line by line from start, its uuencoded and BinHex
  // blocks extracted in their place.
  bool CopyThroughPart(const MessageDescriptor& descriptor, ScanLineReader& in, FILE* output, int64_t start,
                       const DelimiterStack& delimiters);
  // A part written to a workfile and scanned; copied through when clean.
  // keptHeader: the message's own header fields when the part is the
  // whole message (they stay above its notice). A part to withhold, and
  // one for which no workfile can be made, gets the notice of a part that
  // cannot be scanned.
  bool ScanAttachmentPart(const MessageDescriptor& descriptor, ScanLineReader& in, FILE* output, int64_t start,
                          int64_t bodyStart, const std::string& name, const std::string& encoding,
                          const DelimiterStack& delimiters, const std::string& keptHeader, PartScan how);
  // Runs scan, which may write a notice into output; with keptHeader,
  // puts those header fields above the notice. scan's answer.
  bool ReportedInPlace(FILE* output, const std::string& keptHeader, const std::function<bool()>& scan);
  // The block extractors on the walk's reader; a block ends at the
  // stored message's end line and at every enclosing delimiter, too.
  bool ExtractUuencoded(const std::string& line, ScanLineReader& in, FILE* output,
                        const MessageDescriptor& descriptor, const DelimiterStack& delimiters);
  bool ExtractBinHex(const std::string& line, ScanLineReader& in, FILE* output, const MessageDescriptor& descriptor,
                     const DelimiterStack& delimiters);
  // A clean block back into output: firstLine, then the input's lines
  // from blockStart to the current position.
  void CopyBlockBack(ScanLineReader& in, FILE* output, const std::string& firstLine, int64_t blockStart);
  // Deletes the workfile of a block found clean, unless "LeaveWorkfile".
  void DropCleanBlockWorkfile(const std::string& path);
  // Creates the workfile for a name from the message (made safe), or
  // "unnamed.att" when that fails; path receives the file's path.
  StdioFile OpenNamedWorkfile(const std::string& name, std::string& path) const;
  // The workfile of an attachment part: in memory when the message scan
  // may keep workfiles there (m_memoryWorkfiles) and a name for it is
  // free on disk, else created as OpenNamedWorkfile does.
  Workfile OpenPartWorkfile(const std::string& name) const;
  // The first free name OpenNamedWorkfile would take for name, without
  // creating it; false when it cannot tell (the disk path then decides).
  bool FreeWorkfileName(const std::string& name, std::string& path) const;
  // Whether this message scan may keep attachment workfiles in memory:
  // the in-process engine scans memory, workfiles are not to be left,
  // and the workfile folder is one to create files in.
  bool MemoryWorkfilesPossible() const;
  // ScanFile for a workfile in memory or on disk. A workfile in memory is
  // scanned from there and written to disk only when it is reported.
  bool ScanWorkfile(Workfile& workfile, FILE* output, const MessageDescriptor& descriptor);
  // True when line begins a uuencoded or BinHex block (the extractors
  // make workfiles of their own for it).
  static bool BeginsBlock(const std::string& line);

  ScannerEnvironment m_environment;

  // Fields of the Part, in order.
  bool m_encrypted = false;
  std::unique_ptr<SaviEngine> m_savi;
  SaviNotifySink* m_notify = nullptr;  // counted: released, never deleted
  bool m_quarantine = false;
  std::string m_quarantineFolder;
  std::vector<std::string> m_mimeTypes;
  bool m_macVirusCheck = true;
  bool m_passLockedArchives = false;
  bool m_scanArchives = true;
  bool m_updateEnabled = false;
  bool m_fullScan = true;
  std::string m_updateFrom;
  std::string m_updateSubject;
  std::string m_updateCommand;
  std::string m_sweepPath;
  bool m_leaveWorkfile = false;
  int32_t m_lineEndLength = 3;
  int32_t m_engineMode = kEngineSavi;
  std::string m_cleanedCopyPath;
  std::string m_sweepOptions;
  bool m_unchanged = true;
  std::string m_subject;
  std::string m_from;
  int32_t m_tnefComponentCount = 0;
  bool m_reinitReported = false;
  std::string m_shortSweepFolder;
  bool m_scan = true;
  // Where the engine's signature files are ("SignaturePath").
  std::string m_signaturePath;
  // During a message scan: whether attachment workfiles may stay in
  // memory (Unknown until the first attachment asks).
  enum class MemoryWorkfiles { No, Unknown, Yes };
  mutable MemoryWorkfiles m_memoryWorkfiles = MemoryWorkfiles::No;
  // The workfile in memory under scan (ScanWorkfile), else null.
  Workfile* m_memoryScan = nullptr;
  // The walk under way is the message scan's or a prescan's.
  ScanPass m_pass = ScanPass::Message;
  // The spool file of the message scan under way, read whole; room up to
  // kSpoolBufferKeptRoom stays from message to message.
  tw::ReadBuffer m_spoolBuffer{kSpoolBufferKeptRoom};
  std::shared_ptr<KnownClean> m_knownClean;
};
