// The message scan: the spooled message's MIME walk, attachments written
// to workfiles and scanned, the cleaned copy with a notice part in place
// of each withheld attachment, and the copy taking the spool file's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "appvalues.h"
#include "cleanedcopy.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "mailaddress.h"
#include "message.h"
#include "partdecoder.h"
#include "scanlinereader.h"
#include "storedform.h"
#include "textcase.h"
#include "tnefreader.h"
#include "utilities.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

// The longest file name taken from a MIME parameter.
constexpr size_t kMaxParamName = 259;
// The longest content type compared with "MimeTypes".
constexpr size_t kMaxContentType = 79;
// The longest transfer-encoding value kept.
constexpr size_t kMaxEncoding = 255;
// Containers nested deeper than this are scanned as one attachment: the
// walk recurses once per level, and mail decides the depth.
constexpr int kMaxNesting = 100;

// Writes bytes to out; a null out (the body pass's output) takes
// nothing.
bool Write(FILE* out, std::string_view bytes) {
  return !out || bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Spool files up to this size are walked in memory.
constexpr off_t kInMemoryWalkLimit = 16 << 20;

// A read stream over the spool file: over a copy in bytes when the file
// is a regular one of at most kInMemoryWalkLimit bytes, else over a
// duplicate of its descriptor. fd stays open (it holds the lock).
StdioFile OpenSpoolForWalk(const tw::UniqueFd& fd, std::string& bytes) {
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kInMemoryWalkLimit) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (have < bytes.size()) {
      ssize_t n = pread(fd.get(), bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    char extra;
    if (have == bytes.size() && pread(fd.get(), &extra, 1, static_cast<off_t>(have)) == 0)
      return StdioFile(fmemopen(bytes.data(), bytes.size(), "rb"));
    bytes.clear();  // changed while read: the descriptor is read instead
  }
  int copy = fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return StdioFile(nullptr);
  StdioFile file(fdopen(copy, "rb"));
  if (!file) close(copy);
  return file;
}

// A write-only stream that keeps nothing (the walk's copy in a prescan).
ssize_t DiscardWrite(void*, const char*, size_t size) { return static_cast<ssize_t>(size); }

StdioFile OpenDiscardingStream() {
  cookie_io_functions_t io{nullptr, DiscardWrite, nullptr, nullptr};
  return StdioFile(fopencookie(nullptr, "w", io));
}

std::string_view Unstuffed(std::string_view line) {
  return line.size() >= 2 && line[0] == '.' && line[1] == '.' ? line.substr(1) : line;
}

size_t SkipWhite(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// The text after the first occurrence of key (any case); npos-free empty
// view when there is none.
bool After(std::string_view field, std::string_view key, std::string_view& rest) {
  std::string lower = tw::LowerCopy(field);
  size_t at = lower.find(tw::LowerCopy(key));
  if (at == std::string::npos) return false;
  rest = field.substr(at + key.size());
  return true;
}

// The value of a header field after its name and the white space behind.
std::string_view FieldValue(std::string_view field, size_t nameLength) {
  return field.substr(SkipWhite(field, std::min(nameLength, field.size())));
}

// The boundary parameter of a Content-Type value; empty when there is
// none.
std::string BoundaryOf(std::string_view value) {
  size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    at = SkipWhite(value, at + 1);
    if (!tw::StartsWithNoCase(value.substr(at), "boundary")) continue;
    size_t eq = value.find('=', at);
    if (eq == std::string_view::npos) return {};
    size_t v = SkipWhite(value, eq + 1);
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      return std::string(value.substr(v + 1, close == std::string_view::npos ? std::string_view::npos : close - v - 1));
    }
    size_t end = value.find_first_of("; \t\r\n", v);
    return std::string(value.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
  }
  return {};
}

// The content type of a Content-Type value: up to ';', white space or the
// line end.
std::string ContentTypeOf(std::string_view value) {
  size_t end = value.find_first_of("; \t\r\n");
  std::string type(value.substr(0, end));
  if (type.size() > kMaxContentType) type.resize(kMaxContentType);
  return type;
}

}  // namespace

std::string VirusScanner::UnquoteFileName(const char* text) {
  std::string_view value = text ? text : "";
  size_t at = 0;
  while (at < value.size() && value[at] != '"' && (value[at] == ' ' || value[at] == '\t' || value[at] == '\r' || value[at] == '\n')) ++at;
  std::string name;
  if (at < value.size() && value[at] == '"') {
    size_t close = value.find('"', at + 1);
    name.assign(value.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1));
  } else {
    size_t end = value.find_first_of(" \t\r\n;", at);
    name.assign(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }
  if (name.size() > kMaxParamName) name.resize(kMaxParamName);
  // \ / : * ? " < > | and control bytes become "_"; an empty, "." or ".."
  // name becomes "unnamed.att".
  return SafeWorkfileName(name);
}

int VirusScanner::ScanMessage(const MessageDescriptor& descriptor, std::string_view held) {
  std::lock_guard<std::mutex> lock(s_scanFilesMutex);
  CEventLog log;
  if (m_engineMode == kEngineSavi && !m_savi) InitSavi();
  if (!m_cleanedCopyPath.empty()) {
    DeleteWorkfile(m_cleanedCopyPath);
    m_cleanedCopyPath.clear();
  }
  if (!m_scan) return 1;
  m_lineEndLength = kScanLineEndLength;
  if (m_engineMode == kEngineSavi) {
    if (!m_savi) return 1;
    ConfigureSavi();
  } else if (m_engineMode == kEngineSweep) {
    m_sweepOptions = BuildSweepOptions();
  }
  m_cleanedCopyPath.clear();
  m_unchanged = true;
  // A message without Subject or From must not be judged by the last
  // message's.
  m_subject.clear();
  m_from.clear();
  // The report holds the findings of the message scanned last: it goes
  // when a scan of this process may have written it (or one before the
  // process began left it).
  if (s_reportMayExist.exchange(false)) unlink(InfectionReportPath().c_str());

  const char* spoolPath = descriptor.spoolPath ? descriptor.spoolPath : "";
  // The walk seeks back often (header continuations, delimiters): over
  // a descriptor each such seek is a system call, over the message in
  // memory none. A message too large to hold is read through its
  // descriptor. Bytes the caller holds under its lock are walked as they
  // are.
  const bool walkHeld = !held.empty() && held.size() <= static_cast<size_t>(kInMemoryWalkLimit);
  tw::UniqueFd spoolFd;
  tw::FileLock spoolLock;
  std::string spoolBytes;
  StdioFile spool;
  if (!walkHeld) {
    spoolFd = tw::OpenRetry(spoolPath, O_RDONLY, 0, kSpoolOpenTries, kSpoolOpenRetryMs);
    if (!spoolFd.valid() ||
        !spoolLock.Acquire(spoolFd.get(), tw::FileLock::Shared, kSpoolOpenTries, kSpoolOpenRetryMs)) {
      log.LogEvent(LOG_ERROR, "virus: Unable to open %s", spoolPath);
      return 1;
    }
    spool = OpenSpoolForWalk(spoolFd, spoolBytes);
    if (!spool) {
      log.LogEvent(LOG_ERROR, "virus: Unable to open %s", spoolPath);
      return 1;
    }
  }
  const std::string_view inMemory = walkHeld ? held : std::string_view(spoolBytes);

  // The cleaned copy: built in memory, and written to its file only when
  // it is to replace the spool file; never through a link, never over a
  // file of another kind (a leftover of this name, the copy of an earlier
  // scan, is looked at only then: a clean message costs no look-up).
  std::string copyPath = std::string(spoolPath) + "_vtmp";
  CleanedCopy copy(copyPath);
  if (!copy.stream()) {
    log.LogEvent(LOG_ERROR, "virus: Unable to create %s", copyPath.c_str());
    return 1;
  }

  m_memoryWorkfiles = MemoryWorkfiles::Unknown;
  if (!inMemory.empty()) {
    // The message in memory is read without a stdio call per byte.
    ScanLineReader in(inMemory, m_lineEndLength);
    WalkPart(descriptor, m_mimeTypes, in, copy.stream(), DelimiterStack(), 0);
  } else {
    ScanMimePart(descriptor, m_mimeTypes, spool.get(), copy.stream(), nullptr);
  }
  m_memoryWorkfiles = MemoryWorkfiles::No;

  // A copy that could not be written whole must never replace the
  // message; the copy of an unchanged message is never written.
  bool createFailed = false;
  bool written = true;
  if (m_unchanged)
    copy.Discard();
  else
    written = copy.Commit(createFailed);
  int writeError = errno;
  spoolLock.Release();
  spool.reset();
  spoolFd.reset();
  CheckUpdateAlert();
  if (!written) {
    if (createFailed)
      log.LogEvent(LOG_ERROR, "virus: Unable to create %s", copyPath.c_str());
    else
      log.LogEvent(LOG_ERROR, "virus: Unable to write %s, error %d", copyPath.c_str(), writeError);
    return 1;
  }
  if (!m_unchanged) m_cleanedCopyPath = copyPath;
  return m_unchanged ? 1 : 0;
}

void VirusScanner::Prescan(const MessageDescriptor& descriptor, std::string_view message) {
  if (!m_scan || m_engineMode != kEngineSavi || m_leaveWorkfile || message.empty() || message.size() > kPrescanLimit)
    return;
  if (!m_savi && !InitSavi()) return;
  if (!m_savi || !m_savi->SweepsMemory()) return;
  // The options the message scan sets: what the engine remembers as
  // clean was looked at as closely as the message scan would look.
  ConfigureSavi();
  struct PassScope {
    ScanPass& pass;
    ~PassScope() { pass = ScanPass::Message; }
  } scope{m_pass};
  m_pass = ScanPass::Prescan;
  m_lineEndLength = kScanLineEndLength;
  m_unchanged = true;
  m_subject.clear();
  m_from.clear();
  // The walk writes its copy as the message scan does, into a stream
  // that keeps nothing: nothing is ever reported into it.
  StdioFile sink = OpenDiscardingStream();
  if (!sink) return;
  m_memoryWorkfiles = MemoryWorkfiles::Yes;
  ScanLineReader in(message, m_lineEndLength);
  WalkPart(descriptor, m_mimeTypes, in, sink.get(), DelimiterStack(), 0);
  m_memoryWorkfiles = MemoryWorkfiles::No;
}

bool VirusScanner::ReplaceMessage(const MessageDescriptor& descriptor) {
  CEventLog log;
  std::string spoolPath = descriptor.spoolPath ? descriptor.spoolPath : "";
  if (m_cleanedCopyPath.empty() || spoolPath.empty()) return false;
  std::string copyPath = m_cleanedCopyPath;
  m_cleanedCopyPath.clear();
  // The copy takes the spool file's place in one rename: the message is
  // the old one or the cleaned one, never none. A copy that is not a
  // whole stored message is not used.
  long long length = 0;
  if (!tw::StoredFileComplete(copyPath, length)) {
    log.LogEvent(LOG_ERROR, "virus: Unable to move file from %s to %s, error %d", copyPath.c_str(), spoolPath.c_str(), EINVAL);
    DeleteWorkfile(copyPath);
    return false;
  }
  if (rename(copyPath.c_str(), spoolPath.c_str()) != 0) {
    log.LogEvent(LOG_ERROR, "virus: Unable to move file from %s to %s, error %d", copyPath.c_str(), spoolPath.c_str(), errno);
    DeleteWorkfile(copyPath);
    return false;
  }
  size_t slash = spoolPath.rfind('/');
  tw::SyncFolder(slash == std::string::npos ? std::string(".") : spoolPath.substr(0, slash));
  return true;
}

int VirusScanner::ReadLine(FILE* input, std::string& line, size_t offset) {
  ScanLineReader reader(input, m_lineEndLength);
  std::string piece;
  int n = reader.ReadLine(piece);
  line.resize(std::min(offset, line.size()));
  line += piece;
  return n;
}

int VirusScanner::ReadHeaderLine(FILE* input, std::string& field) {
  ScanLineReader reader(input, m_lineEndLength);
  return reader.ReadHeaderLine(field);
}

bool VirusScanner::IsBlankLine(const char* text) { return IsWhiteSpaceOnly(text ? text : ""); }

StdioFile VirusScanner::OpenNamedWorkfile(const std::string& name, std::string& path) const {
  const std::string folder = WorkfileFolder();
  path = folder + "/" + SafeWorkfileName(name);
  StdioFile file = OpenUniqueWorkfile(path);
  if (!file) {
    path = folder + "/" + kUnnamedAttachment;
    file = OpenUniqueWorkfile(path);
  }
  return file;
}

bool VirusScanner::ScanMimePart(const MessageDescriptor& descriptor, const std::vector<std::string>& mimeTypes,
                                FILE* input, FILE* output, const char* enclosingDelimiter) {
  ScanLineReader in(input, m_lineEndLength);
  DelimiterStack delimiters;
  if (enclosingDelimiter) delimiters.emplace_back(enclosingDelimiter);
  return WalkPart(descriptor, mimeTypes, in, output, delimiters, 0);
}

namespace {

// What the header of a part makes of it.
enum class PartKind { Attachment, Container, EnclosedMessage, CopyThrough };

// Header fields of the whole message kept above a notice that replaces
// it: all but its Content-* fields and MIME-Version.
bool KeptAboveNotice(std::string_view field) {
  return !tw::StartsWithNoCase(field, "Content-") && !tw::StartsWithNoCase(field, "MIME-Version:");
}

// Copies the input from `from` to `to` unchanged, line by line.
void CopyRange(ScanLineReader& in, int64_t from, int64_t to, FILE* out) {
  in.Seek(from);
  std::string scratch;
  std::string_view line;
  while (in.Tell() < to && in.ReadLineView(line, scratch) > 0) Write(out, line);
}

}  // namespace

bool VirusScanner::WalkPart(const MessageDescriptor& descriptor, const std::vector<std::string>& mimeTypes,
                            ScanLineReader& in, FILE* out, const DelimiterStack& delimiters, int depth) {
  const bool topLevel = delimiters.empty();
  const int64_t start = in.Tell();
  std::string field;
  int n = in.ReadHeaderLine(field);
  if (n <= 0) return false;
  if (MatchDelimiter(field, delimiters) == DelimiterMatch::Outer) {
    // The part of a container further out begins here: nothing is left
    // of this container.
    in.Seek(start);
    return false;
  }

  PartKind kind = PartKind::Attachment;
  std::string name;
  std::string encoding = "7bit";
  std::string contentType;  // the Content-Type value
  std::string kept;         // header fields kept above a notice for the whole message
  int64_t fieldStart = start;
  for (;;) {
    if (IsWhiteSpaceOnly(field)) break;
    if (field.find(':') == std::string::npos) {
      in.Seek(fieldStart);  // it begins the body
      break;
    }
    if (!HasLineEnd(field)) {
      // A header cut short by the end of the input: its lines stay as they
      // are.
      CopyRange(in, start, INT64_MAX, out);
      return false;
    }
    if (topLevel && KeptAboveNotice(field)) kept += field;
    if (topLevel && tw::StartsWithNoCase(field, "Subject:")) {
      std::string_view v = FieldValue(field, 9);
      size_t end = v.find_last_not_of("\r\n");
      m_subject.assign(v.substr(0, end == std::string_view::npos ? 0 : end + 1));
    } else if (topLevel && tw::StartsWithNoCase(field, "From:")) {
      std::string value = field.substr(std::min<size_t>(6, field.size()));
      ParseAddress(value.data(), m_from);
    } else if (tw::StartsWithNoCase(field, "Content-Type:")) {
      contentType.assign(FieldValue(field, 13));
      if (tw::WildcardMatch(contentType, "multipart/*")) {
        kind = PartKind::Container;
      } else if (tw::StartsWithNoCase(contentType, "message/rfc822")) {
        kind = PartKind::EnclosedMessage;
      } else {
        std::string type = ContentTypeOf(contentType);
        kind = PartKind::Attachment;
        for (const auto& pattern : mimeTypes) {
          if (tw::WildcardMatch(type, pattern.c_str())) {
            kind = PartKind::CopyThrough;
            break;
          }
        }
      }
      std::string_view rest;
      if (name.empty() && After(field, "name=", rest)) name = UnquoteFileName(std::string(rest).c_str());
    } else if (tw::StartsWithNoCase(field, "Content-Transfer-Encoding:")) {
      encoding.assign(FieldValue(field, 26).substr(0, kMaxEncoding));
    } else if (tw::StartsWithNoCase(field, "Content-Disposition:")) {
      std::string_view rest;
      if (tw::StartsWithNoCase(FieldValue(field, 20), "attachment") && After(field, "filename=", rest)) {
        name = UnquoteFileName(std::string(rest).c_str());
      }
    }
    fieldStart = in.Tell();
    if (in.ReadHeaderLine(field) <= 0) break;  // a header with no body
  }
  const int64_t bodyStart = in.Tell();

  std::string delimiter;
  if (kind == PartKind::Container) {
    std::string boundary = BoundaryOf(contentType);
    // Without a boundary, or nested too deep, the container is scanned as
    // one attachment: its lines neither vanish nor pass unscanned.
    if (boundary.empty() || depth >= kMaxNesting) {
      kind = PartKind::Attachment;
    } else {
      delimiter = "--" + boundary;
    }
  }
  if (kind == PartKind::EnclosedMessage && depth >= kMaxNesting) kind = PartKind::Attachment;

  switch (kind) {
    case PartKind::Container: {
      // The preamble, up to and including the first delimiter line (or a
      // delimiter of a container further out, which stays for it).
      DelimiterStack inner = delimiters;
      inner.push_back(delimiter);
      std::string line;
      for (;;) {
        int64_t at = in.Tell();
        if (in.ReadLine(line) <= 0) break;
        DelimiterMatch m = MatchDelimiter(line, inner);
        if (m == DelimiterMatch::Own) break;
        if (m == DelimiterMatch::Outer) {
          in.Seek(at);
          break;
        }
      }
      CopyRange(in, start, in.Tell(), out);
      while (WalkPart(descriptor, mimeTypes, in, out, inner, depth + 1)) {
      }
      // The epilogue, up to and including the enclosing delimiter line.
      for (;;) {
        int64_t at = in.Tell();
        if (in.ReadLine(line) <= 0) break;
        DelimiterMatch m = MatchDelimiter(line, delimiters);
        if (m == DelimiterMatch::Outer) {
          in.Seek(at);
          return false;
        }
        Write(out, line);
        if (m == DelimiterMatch::Own) break;
      }
      return true;
    }
    case PartKind::EnclosedMessage:
      CopyRange(in, start, bodyStart, out);
      WalkPart(descriptor, mimeTypes, in, out, delimiters, depth + 1);
      return true;
    case PartKind::CopyThrough:
      return CopyThroughPart(descriptor, in, out, start, delimiters);
    case PartKind::Attachment:
      break;
  }
  return ScanAttachmentPart(descriptor, in, out, start, bodyStart, name, encoding, delimiters, topLevel ? kept : std::string());
}

bool VirusScanner::CopyThroughPart(const MessageDescriptor& descriptor, ScanLineReader& in, FILE* out, int64_t start,
                                   const DelimiterStack& delimiters) {
  in.Seek(start);
  std::string scratch;
  std::string_view line;  // of the message in memory: no copy per line
  for (;;) {
    int64_t at = in.Tell();
    if (in.ReadLineView(line, scratch) <= 0) return delimiters.empty();
    DelimiterMatch m = MatchDelimiter(line, delimiters);
    if (m == DelimiterMatch::Outer) {
      in.Seek(at);
      return false;
    }
    if (m == DelimiterMatch::Own) {
      Write(out, line);
      return line.compare(delimiters.back().size(), 2, "--") != 0;
    }
    // Only a line that may begin a block is handed to the extractors:
    // most lines are written as they are, without a copy.
    const std::string_view unstuffed = Unstuffed(line);
    if (m_pass == ScanPass::Message && MayBeginBlock(unstuffed)) {
      std::string text(unstuffed);
      if (ExtractUuencoded(text, in, out, descriptor, delimiters)) continue;
      if (ExtractBinHex(text, in, out, descriptor, delimiters)) continue;
    }
    Write(out, line);
  }
}

bool VirusScanner::ScanAttachmentPart(const MessageDescriptor& descriptor, ScanLineReader& in, FILE* out, int64_t start,
                                      int64_t bodyStart, const std::string& name, const std::string& encoding,
                                      const DelimiterStack& delimiters, const std::string& keptHeader) {
  CEventLog log;
  Workfile workfile = OpenPartWorkfile(name.empty() ? kUnnamedAttachment : name);
  if (!workfile.Usable()) {
    log.LogEvent(LOG_ERROR, "virus: Unable to create workfile %s", workfile.path().c_str());
    // The part goes on unscanned, as a failed scan does.
    return CopyThroughPart(descriptor, in, out, start, delimiters);
  }

  // The body pass: decoded into the workfile, up to the stored message's
  // end line or a delimiter line.
  in.Seek(bodyStart);
  PartDecoder decoder(PartDecoder::ForTransferEncoding(encoding));
  std::string scratch;
  std::string_view line;
  std::string bytes;
  std::string endLine;
  bool outerEnd = false;
  for (;;) {
    int64_t at = in.Tell();
    if (in.ReadLineView(line, scratch) <= 0) break;
    if (line == tw::kStoredEndLine) {
      endLine = line;
      break;
    }
    const std::string_view text = Unstuffed(line);
    DelimiterMatch m = MatchDelimiter(text, delimiters);
    if (m == DelimiterMatch::Own) {
      endLine = line;
      break;
    }
    if (m == DelimiterMatch::Outer) {
      in.Seek(at);
      outerEnd = true;
      break;
    }
    // Blocks are the message scan's: they make files of their own. A
    // prescan leaves their lines in the part.
    if (m_pass == ScanPass::Message && decoder.encoding() == PartDecoder::Encoding::Unchanged &&
        MayBeginBlock(text)) {
      std::string first(text);
      if (BeginsBlock(first)) {
        // Blocks inside the text are scanned on their own, and again in
        // their place when the part is copied through. Their workfiles
        // come after the part's own, which therefore holds its name on
        // disk from here on.
        workfile.MoveToDisk();
        if (ExtractUuencoded(first, in, nullptr, descriptor, delimiters)) continue;
        if (ExtractBinHex(first, in, nullptr, descriptor, delimiters)) continue;
      }
    }
    bytes.clear();
    decoder.DecodeLine(text, bytes);
    workfile.Write(bytes);
  }
  bytes.clear();
  decoder.Finish(bytes);
  workfile.Write(bytes);
  workfile.Close();
  if (!workfile.Usable()) {
    // It outgrew the memory and no file could be made for it.
    log.LogEvent(LOG_ERROR, "virus: Unable to create workfile %s", workfile.path().c_str());
    return CopyThroughPart(descriptor, in, out, start, delimiters);
  }

  std::string& path = workfile.path();
  bool reported = ReportedInPlace(out, keptHeader, [&] { return ScanWorkfile(workfile, out, descriptor); });
  if (!reported) {
    reported = ReportedInPlace(out, keptHeader, [&] {
      // A TNEF stream is walked in its file; anything else is no TNEF
      // (what the file holds begins with what was written to it). A
      // prescan makes no file.
      if (m_pass == ScanPass::Prescan || !TnefReader::BeginsTnef(workfile.head())) {
        m_tnefComponentCount = 0;
        return false;
      }
      workfile.MoveToDisk();
      return ScanTnef(path, out, descriptor);
    });
  }
  if (reported) {
    Write(out, endLine);
    if (!outerEnd) return true;
    return false;
  }
  if (!m_leaveWorkfile && !workfile.IsInMemory()) DeleteWorkfile(path);
  return CopyThroughPart(descriptor, in, out, start, delimiters);
}

Workfile VirusScanner::OpenPartWorkfile(const std::string& name) const {
  std::string path;
  // A prescan's workfiles stay in memory; the name only names them.
  if (m_pass == ScanPass::Prescan) return Workfile::InMemoryOnly(WorkfileFolder() + "/" + SafeWorkfileName(name));
  if (m_memoryWorkfiles == MemoryWorkfiles::Unknown)
    m_memoryWorkfiles = MemoryWorkfilesPossible() ? MemoryWorkfiles::Yes : MemoryWorkfiles::No;
  if (m_memoryWorkfiles == MemoryWorkfiles::Yes && FreeWorkfileName(name, path)) return Workfile::InMemory(path);
  StdioFile file = OpenNamedWorkfile(name, path);
  return Workfile::OnDisk(std::move(file), path);
}

bool VirusScanner::FreeWorkfileName(const std::string& name, std::string& path) const {
  path = WorkfileFolder() + "/" + SafeWorkfileName(name);
  return FindFreeWorkfileName(path);
}

bool VirusScanner::MemoryWorkfilesPossible() const {
  if (m_engineMode != kEngineSavi || !m_savi || !m_savi->SweepsMemory() || m_leaveWorkfile) return false;
  // A folder that is missing or closed to us makes every workfile fail,
  // as it would on disk.
  return access(WorkfileFolder().c_str(), W_OK | X_OK) == 0;
}

bool VirusScanner::ReportedInPlace(FILE* out, const std::string& keptHeader, const std::function<bool()>& scan) {
  off_t before = ftello(out);
  if (!scan()) return false;
  if (keptHeader.empty() || before < 0) return true;
  // The notice stands for the whole message: the message's own header
  // fields (sender, subject, date...) go above it.
  if (fflush(out) != 0) return true;
  off_t after = ftello(out);
  std::string notice(static_cast<size_t>(after - before), '\0');
  if (fseeko(out, before, SEEK_SET) != 0) return true;
  if (fread(notice.data(), 1, notice.size(), out) != notice.size()) {
    fseeko(out, after, SEEK_SET);
    return true;
  }
  fseeko(out, before, SEEK_SET);
  Write(out, keptHeader);
  Write(out, notice);
  return true;
}
