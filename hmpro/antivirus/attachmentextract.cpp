// The files inside a part that the scanner unpacks before scanning:
// uuencoded and BinHex blocks in message text, and the components of a
// TNEF attachment. Each goes to a workfile of its own and is scanned.
#include <cstdio>
#include <memory>

#include "binhexdecoder.h"
#include "mime64.h"
#include "scanlinereader.h"
#include "textcase.h"
#include "tnefreader.h"
#include "uudecoder.h"
#include "virusscanner.h"
#include "workfiles.h"

namespace {

constexpr std::string_view kBinHexMarker = "(This file must be converted with BinHex";
// Decoded BinHex bytes are written in pieces of this size.
constexpr size_t kBinHexWriteChunk = 64 * 1024;

// Writes bytes to out; a null out (the body pass's output) takes
// nothing.
void Write(FILE* out, std::string_view bytes) {
  if (out && !bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), out);
}

}  // namespace

// A clean block's workfile goes like a clean attachment's. Workfiles are
// never opened over an existing file, so a kept one would only push the
// next block of that name to a new numbered file, one more per message.
void VirusScanner::DropCleanBlockWorkfile(const std::string& path) {
  if (!m_leaveWorkfile && !path.empty()) DeleteWorkfile(path);
}

bool VirusScanner::BeginsBlock(const std::string& line) {
  std::string name;
  return ParseUuencodeBegin(line, name) ||
         (line.size() >= kBinHexMarker.size() && tw::StartsWithNoCase(line, kBinHexMarker));
}

void VirusScanner::CopyBlockBack(ScanLineReader& in, FILE* out, const std::string& firstLine, int64_t blockStart) {
  int64_t blockEnd = in.Tell();
  Write(out, firstLine);
  in.Seek(blockStart);
  std::string line;
  while (in.Tell() < blockEnd && in.ReadLine(line) > 0) Write(out, line);
  in.Seek(blockEnd);
}

bool VirusScanner::ExtractUuencoded(const std::string& line, ScanLineReader& in, FILE* out,
                                    const MessageDescriptor& descriptor, const DelimiterStack& delimiters) {
  std::string name;
  if (!ParseUuencodeBegin(line, name)) return false;
  std::string path;
  StdioFile workfile = OpenNamedWorkfile(name.empty() ? kUnnamedAttachment : name, path);

  const int64_t blockStart = in.Tell();
  std::string text;
  char bytes[kUUDecodeMax + 1];
  while (in.ReadBlockLine(text, delimiters) > 0) {
    if (IsUuencodeEnd(text)) break;
    if (IsWhiteSpaceOnly(text)) continue;
    int n = UUDecodeLine(text.c_str(), bytes);
    if (n > 0) Write(workfile.get(), std::string_view(bytes, static_cast<size_t>(n)));
  }
  // A block whose workfile could not be made is read all the same; the
  // scan then meets no file.
  const bool made = static_cast<bool>(workfile);
  workfile.reset();
  if (ScanFile(path, out, descriptor)) return true;
  if (made) DropCleanBlockWorkfile(path);
  CopyBlockBack(in, out, line, blockStart);
  return true;
}

bool VirusScanner::ExtractBinHex(const std::string& line, ScanLineReader& in, FILE* out,
                                 const MessageDescriptor& descriptor, const DelimiterStack& delimiters) {
  if (line.size() < kBinHexMarker.size() || !tw::StartsWithNoCase(line, kBinHexMarker)) return false;
  const int64_t blockStart = in.Tell();
  BinHexDecoder decoder(in, delimiters);
  BinHexHeader header;
  if (!decoder.started() || decoder.Ended() || !decoder.ReadHeader(header)) {
    in.Seek(blockStart);  // the marker is an ordinary line
    return false;
  }
  std::string path;
  StdioFile workfile = OpenNamedWorkfile(header.name.empty() ? kUnnamedAttachment : header.name, path);
  // The data fork; the resource fork and the CRCs are read and dropped.
  // The stream's end ends every step, whatever the lengths say.
  std::string bytes;
  for (uint32_t i = 0; i < header.dataLength; ++i) {
    int b = decoder.GetByte();
    if (b == BinHexDecoder::kNoByte) break;
    bytes.push_back(static_cast<char>(b));
    if (bytes.size() >= kBinHexWriteChunk) {
      Write(workfile.get(), bytes);
      bytes.clear();
    }
  }
  Write(workfile.get(), bytes);
  while (decoder.GetByte() != BinHexDecoder::kNoByte) {
  }
  const bool made = static_cast<bool>(workfile);
  workfile.reset();
  if (ScanFile(path, out, descriptor)) return true;
  if (made) DropCleanBlockWorkfile(path);
  CopyBlockBack(in, out, line, blockStart);
  return true;
}

bool VirusScanner::ScanTnef(const std::string& workfilePath, FILE* out, const MessageDescriptor& descriptor) {
  StdioFile file(fopen(workfilePath.c_str(), "rbe"));
  if (!file) return false;
  m_tnefComponentCount = 0;
  bool found = false;
  TnefReader::Outcome outcome =
      TnefReader::Walk(file.get(), [&](FILE* tnef, uint64_t length, const std::string& title) {
        if (ExtractTnefComponent(tnef, length, title, workfilePath, out, descriptor)) found = true;
      });
  file.reset();
  if (outcome == TnefReader::Outcome::NotTnef || !found) return false;
  // The summary finishes the notice and disposes of the TNEF workfile.
  ReportInfection(descriptor, nullptr, out, workfilePath, 0, nullptr, ReportCall::TnefSummary);
  return true;
}

bool VirusScanner::ExtractTnefComponent(FILE* tnef, uint64_t length, const std::string& title,
                                        const std::string& tnefPath, FILE* out, const MessageDescriptor& descriptor) {
  std::string path;
  StdioFile workfile = OpenNamedWorkfile(title.empty() ? kUnnamedAttachment : title, path);
  if (!workfile) return false;  // skipped unscanned: the block itself was scanned whole
  // Never more than the stream holds, whatever the length says; a
  // component that cannot be written whole is scanned as far as it was.
  CopyBounded(tnef, length, workfile.get());
  workfile.reset();
  bool reported = ScanFile(path, out, descriptor, &tnefPath);
  DeleteWorkfile(path);
  return reported;
}

bool VirusScanner::ExtractUuencoded(const std::string& line, FILE* input, FILE* output,
                                    const MessageDescriptor& descriptor) {
  ScanLineReader in(input, m_lineEndLength);
  return ExtractUuencoded(line, in, output, descriptor, DelimiterStack());
}

bool VirusScanner::ExtractBinHex(const std::string& line, FILE* input, FILE* output,
                                 const MessageDescriptor& descriptor) {
  ScanLineReader in(input, m_lineEndLength);
  return ExtractBinHex(line, in, output, descriptor, DelimiterStack());
}
