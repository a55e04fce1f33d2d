// The message walk, shared by the message scan and the prescan: the parts
// of a stored message read from its header fields, containers and
// enclosed messages walked into, copied-through parts written to the
// cleaned copy stream with their uuencoded and BinHex blocks taken out,
// and every other part decoded into a workfile and scanned, its notice
// standing in its place when it is withheld. Making the workfiles and
// the files of the message scan is the caller's (messagescan.cpp).
#include <cstring>
#include <functional>

#include "eventlog.h"
#include "mailaddress.h"
#include "partdecoder.h"
#include "scanlinereader.h"
#include "spoolfiles.h"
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

// Writes bytes to out; a null out (the body pass's output) takes
// nothing.
bool Write(FILE* out, std::string_view bytes) {
  return !out || bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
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
    // Without a boundary the container is scanned as one attachment: its
    // lines neither vanish nor pass unscanned.
    if (boundary.empty()) {
      kind = PartKind::Attachment;
    } else {
      delimiter = "--" + boundary;
    }
  }
  // A container or enclosed message nested deeper than the walk goes
  // cannot be opened: it is withheld whole, as a part that cannot be
  // scanned.
  PartScan how = PartScan::Scan;
  if ((kind == PartKind::Container || kind == PartKind::EnclosedMessage) && depth >= kMaxNesting) {
    kind = PartKind::Attachment;
    how = PartScan::Withhold;
  }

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
        // The closing delimiter of the container around ends it too.
        if (m == DelimiterMatch::Own) return line.compare(delimiters.back().size(), 2, "--") != 0;
      }
      return true;
    }
    case PartKind::EnclosedMessage:
      // The enclosed message ends where its one part ends.
      CopyRange(in, start, bodyStart, out);
      return WalkPart(descriptor, mimeTypes, in, out, delimiters, depth + 1);
    case PartKind::CopyThrough:
      return CopyThroughPart(descriptor, in, out, start, delimiters);
    case PartKind::Attachment:
      break;
  }
  return ScanAttachmentPart(descriptor, in, out, start, bodyStart, name, encoding, delimiters,
                            topLevel ? kept : std::string(), how);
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
                                      const DelimiterStack& delimiters, const std::string& keptHeader,
                                      PartScan how) {
  CEventLog log;
  Workfile workfile = OpenPartWorkfile(name.empty() ? kUnnamedAttachment : name);
  const bool withhold = how == PartScan::Withhold;

  // The body pass: decoded into the workfile, up to the stored message's
  // end line or a delimiter line, its zero bytes kept. A part to withhold
  // goes into it whole and as it stands.
  in.Seek(withhold ? start : bodyStart);
  PartDecoder decoder(withhold ? PartDecoder::Encoding::Unchanged : PartDecoder::ForTransferEncoding(encoding));
  std::string scratch;
  std::string_view line;
  std::string bytes;
  std::string endLine;
  bool outerEnd = false;
  for (;;) {
    int64_t at = in.Tell();
    if (in.ReadLineBytes(line, scratch) <= 0) break;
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
    if (m_pass == ScanPass::Message && !withhold && decoder.encoding() == PartDecoder::Encoding::Unchanged &&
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
  // No file could be made for it (or for what outgrew the memory).
  if (!workfile.Usable()) log.LogEvent(LOG_ERROR, "virus: Unable to create workfile %s", LogText(workfile.path()).c_str());
  // Where the part goes on after a notice: a part that ended at the
  // closing delimiter ends its container.
  auto afterNotice = [&] {
    Write(out, endLine);
    if (outerEnd) return false;
    return delimiters.empty() || MatchDelimiter(endLine, delimiters) != DelimiterMatch::Own ||
           endLine.compare(delimiters.back().size(), 2, "--") != 0;
  };

  if (m_pass == ScanPass::Prescan) {
    // Only the engine's look: whatever it finds, and whatever cannot be
    // scanned, is the message scan's to report.
    if (workfile.Usable() && !withhold) ScanWorkfile(workfile, out, descriptor);
    return CopyThroughPart(descriptor, in, out, start, delimiters);
  }
  if (!workfile.Usable() || withhold) {
    // A part that cannot be scanned is never passed: its notice is the
    // precaution's, and its file (when there is one) is quarantined.
    int error = withhold ? kScanErrorNesting : workfile.error() != 0 ? workfile.error() : EIO;
    if (withhold)
      log.LogEvent(LOG_ERROR, "virus: Unable to scan %s in msg %s, containers nested deeper than %d levels",
                   LogText(FileNamePart(workfile.path())).c_str(), descriptor.spoolPath ? descriptor.spoolPath : "",
                   kMaxNesting);
    const bool onDisk = workfile.Usable() && workfile.MoveToDisk();
    // Without a file the notice names the part as the message does.
    const std::string path =
        onDisk ? workfile.path() : WorkfileFolder() + "/" + SafeWorkfileName(name.empty() ? kUnnamedAttachment : name);
    ReportedInPlace(out, keptHeader, [&] {
      m_encrypted = false;
      ReportInfection(descriptor, nullptr, out, path, error, nullptr,
                      onDisk ? ReportCall::Finding : ReportCall::FindingWithoutWorkfile);
      return true;
    });
    return afterNotice();
  }

  std::string& path = workfile.path();
  bool reported = ReportedInPlace(out, keptHeader, [&] { return ScanWorkfile(workfile, out, descriptor); });
  if (!reported) {
    reported = ReportedInPlace(out, keptHeader, [&] {
      // A TNEF stream is walked in its file; anything else is no TNEF
      // (what the file holds begins with what was written to it).
      if (!TnefReader::BeginsTnef(workfile.head())) {
        m_tnefComponentCount = 0;
        return false;
      }
      workfile.MoveToDisk();
      return ScanTnef(path, out, descriptor);
    });
  }
  if (reported) return afterNotice();
  if (!m_leaveWorkfile && !workfile.IsInMemory()) DeleteWorkfile(path);
  return CopyThroughPart(descriptor, in, out, start, delimiters);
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
