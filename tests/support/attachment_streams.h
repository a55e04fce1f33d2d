// Builders of attachment containers for the virus scanner's tests: BinHex
// 4.0 text (with or without run-length encoding) and TNEF streams, written
// from the format descriptions so every decoder branch gets a small
// fixture of its own; and the ClamAV test program's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hmtest {

// CRC-16/XMODEM (polynomial 0x1021, start 0), as BinHex uses it.
uint16_t CrcXmodem(std::string_view bytes);

// The byte stream of a BinHex file: name length, name, version 0, type,
// creator, flags, data and resource fork lengths, header CRC, data fork,
// its CRC, resource fork, its CRC.
std::string BinHexBytes(std::string_view name, std::string_view data, std::string_view rsrc = {});
// Whether runs of equal bytes are compressed; every encoder escapes a
// literal 0x90 either way, since the decoder always reads it as a marker.
enum class RunLength { Off, On };
// The run-length encoding of bytes: a literal 0x90 as "0x90 0x00"; with
// On, a run of three or more equal bytes c as "c 0x90 n" (n at most 255).
std::string BinHexRunLength(std::string_view bytes, RunLength runs = RunLength::On);
// The BinHex text of bytes: the marker line, then ":" + the 6-bit
// characters + ":" in lines of lineLength characters, each ended CR LF.
std::string BinHexText(std::string_view bytes, size_t lineLength = 64);
// Both together: the text of a file, runs compressed when asked.
std::string BinHexFile(std::string_view name, std::string_view data, RunLength rle);

// data in base64, 76 characters a line, each line ended "\n".
std::string Base64Lines(std::string_view data);
// A uuencoded block: "begin 644 <name>", lines of 45 bytes, "`", "end",
// each line ended "\n".
std::string UuencodeBlock(std::string_view name, std::string_view data);

// A zip archive of one file, stored without compression (method 0).
std::string StoredZip(std::string_view name, std::string_view data);
// data as the one file of a zip in a zip ... levels deep (levels 1: one
// zip holding data as name).
std::string NestedZips(std::string_view name, std::string_view data, int levels);

// A TNEF stream under construction.
class TnefBuilder {
 public:
  // Where an attachment's title stands against its data.
  enum class TitleOrder { BeforeData, AfterData };

  TnefBuilder();  // signature, key, version and message class records
  // One record: level, id, length, value, checksum.
  TnefBuilder& Record(uint8_t level, uint32_t id, std::string_view value);
  // A record whose length field says `length` whatever the value holds.
  TnefBuilder& RecordWithLength(uint8_t level, uint32_t id, uint32_t length, std::string_view value);
  // An attachment: rendering data, then title (NUL added) and data in the
  // order asked.
  TnefBuilder& Attachment(std::string_view title, std::string_view data, TitleOrder order = TitleOrder::BeforeData);
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// The folder of the Debian package clamav-testfiles.
inline constexpr const char* kClamTestFiles = "/usr/share/clamav-testfiles";
// The ClamAV test program: its size and MD5.
inline constexpr size_t kClamExeSize = 544;
inline constexpr const char* kClamExeMd5 = "aa15bcf478d165efd2065190eb473bcb";
// Whether the package's files are there.
bool HaveClamTestFiles();
// A file of the package (empty when missing).
std::string ClamTestFile(const std::string& name);
// An mbox mail of the package as a stored message: the "From " line
// dropped, CR LF line ends, dots stuffed, the "." line appended.
std::string ClamMailAsStored(const std::string& name);

}  // namespace hmtest
