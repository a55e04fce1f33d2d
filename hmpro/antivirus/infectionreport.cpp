// The texts of an infection report: the notice part, the lines of
// "infection.txt" and the log lines, from a finding and from the fate of
// its workfile.
#include "infectionreport.h"
#include "platform/wsaerrors.h"

#include <cstring>

#include "eventlog.h"
#include "mime64.h"
#include "platform/textfmt.h"
#include "workfiles.h"

using tw::StrFormatC;

namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c > 0x7F) return false;
  return true;
}

// The length of the UTF-8 sequence at text[at], 0 when none begins there.
size_t Utf8Sequence(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return n;
}

// A name as the notice shows it, in UTF-8: as it is when it is UTF-8,
// else each byte as the Latin-1 character of that number.
std::string NoticeName(std::string_view name) {
  std::string out;
  for (size_t at = 0; at < name.size();) {
    size_t n = Utf8Sequence(name, at);
    if (n > 0) {
      out.append(name.substr(at, n));
      at += n;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(name[at++]);
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A parameter value as an encoded word (RFC 2047): "=?utf-8?B?...?=".
std::string EncodedWord(const std::string& text) {
  std::string b64(((text.size() + 2) / 3) * 4 + 1, '\0');
  MimeEncodeStr(text.data(), b64.data(), static_cast<int>(text.size()));
  b64.resize(b64.size() - 1);
  return "=?utf-8?B?" + b64 + "?=";
}

// A parameter value in RFC 2231's extended form: "utf-8''" and the text
// with every byte outside the attribute characters as "%XX".
std::string ExtendedValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "utf-8''";
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("!#$&+-.^_`|~", c) != nullptr;
    if (plain && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Lines 1 to 7 of the notice part and the opening text of its case. A
// name that is not ASCII makes the part UTF-8 text: the name parameters
// are encoded (RFC 2047 for "name", RFC 2231 for "filename"), and the
// body carries the name in UTF-8.
std::string NoticeStart(const InfectionFinding& f) {
  const bool ascii = IsAscii(f.name) && IsAscii(f.block);
  const std::string shownName = ascii ? f.name : NoticeName(f.name);
  const std::string shownBlock = ascii ? f.block : NoticeName(f.block);
  const char* name = shownName.c_str();
  std::string text;
  if (ascii) {
    text += "Content-Type: text/plain; charset=us-ascii;\r\n";
    text += StrFormatC("\tname=\"Removed Attachment (%s).txt\"\r\n", name);
    text += "Content-Transfer-Encoding: 7bit\r\n";
    text += "Content-Disposition: attachment;\r\n";
    text += StrFormatC("\tfilename=\"Removed Attachment (%s).txt\"\r\n", name);
  } else {
    const std::string file = "Removed Attachment (" + shownName + ").txt";
    text += "Content-Type: text/plain; charset=utf-8;\r\n";
    text += "\tname=\"" + EncodedWord(file) + "\"\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n";
    text += "Content-Disposition: attachment;\r\n";
    text += "\tfilename*=" + ExtendedValue(file) + "\r\n";
  }
  text += "\r\n";
  text += "ALERT - Hollowmere Pro Virus Scanner - ALERT\r\n\r\n";
  if (f.component)
    text += StrFormatC(
        "Microsoft TNEF block \"%s\" has been removed due to the following virus issues\r\n"
        "found in encapsulated attachments:\r\n\r\n",
        shownBlock.c_str());
  else if (f.kind == FindingKind::Encrypted)
    text += StrFormatC(
        "Attachment \"%s\" has been removed as it is an encrypted archive and cannot be virus scanned.\r\n\r\n", name);
  else if (f.kind == FindingKind::ScanError)
    text += StrFormatC(
        "Attachment \"%s\" has been quarantined as a precaution due to internal error %s during scanning.\r\n", name,
        ErrorNumberText(f.error).c_str());
  else
    text += StrFormatC("Attachment \"%s\" has been removed due to the following types\r\nof virus being found:\r\n\r\n",
                       name);
  return text;
}

}  // namespace

std::string ErrorNumberText(int error) {
  // A system error is a small number; an engine's result has its top bit
  // set and reads as what it is, a code.
  if (error >= 0) return std::to_string(error);
  return StrFormatC("0x%08X", static_cast<unsigned>(error));
}

InfectionTexts BuildFindingTexts(const InfectionFinding& f) {
  InfectionTexts t;
  if (f.opensNotice) t.notice = NoticeStart(f);
  const char* name = f.name.c_str();
  const char* block = f.block.c_str();
  const char* message = f.message.c_str();
  // Log lines show names from the message escaped (LogText).
  const std::string logNameText = LogText(f.name), logBlockText = LogText(f.block);
  const char* logName = logNameText.c_str();
  const char* logBlock = logBlockText.c_str();
  const unsigned error = static_cast<unsigned>(f.error);
  switch (f.kind) {
    case FindingKind::Encrypted:
      if (f.component) {
        t.log.push_back({LOG_WARNING,
                         StrFormatC("virus: %s, MS TNEF block %s component %s is an encrypted archive and cannot be "
                                    "scanned",
                                    message, logBlock, logName)});
        t.report = StrFormatC(
            "\tMicrosoft TNEF block \"%s\" component %s is an encrypted archive and cannot be scanned\r\n", block, name);
        t.notice += StrFormatC("\tUnable to scan encrypted component %s\r\n", name);
      } else {
        t.log.push_back(
            {LOG_WARNING,
             StrFormatC("virus: %s, component %s is an encrypted archive and cannot be scanned", message, logName)});
        t.report = StrFormatC("\tAttachment \"%s\" is an encrypted archive and cannot be scanned.\r\n", name);
      }
      break;
    case FindingKind::ScanError:
      // The scan logged the error itself.
      if (f.component) {
        t.report = StrFormatC("\tSystem error %08x occured whilst scanning MS TNEF block \"%s\" component %s.\r\n",
                              error, block, name);
        t.notice += StrFormatC("\tSystem error %08x occured scanning component %s\r\n", error, name);
      } else {
        t.report = StrFormatC("\tSystem error %08x occured whilst scanning \"%s\".\r\n", error, name);
      }
      break;
    case FindingKind::Virus:
      for (const auto& v : f.viruses) {
        const char* virus = v.c_str();
        if (f.component) {
          t.log.push_back({LOG_WARNING, StrFormatC("virus: %s, MS TNEF block %s component %s contains %s virus",
                                                   message, logBlock, logName, virus)});
          t.report += StrFormatC("\tMicrosoft TNEF block \"%s\" contains %s virus in component %s\r\n", block, virus,
                                 name);
          t.notice += StrFormatC("\t%s (in component %s)\r\n", virus, name);
        } else {
          t.log.push_back(
              {LOG_WARNING, StrFormatC("virus: %s, component %s contains %s virus", message, logName, virus)});
          t.report += StrFormatC("\tAttachment \"%s\" contains %s virus\r\n", name, virus);
          t.notice += StrFormatC("\t%s\r\n", virus);
        }
      }
      break;
  }
  return t;
}

InfectionTexts BuildEndTexts(FindingKind kind, NoticeEnd end, const std::string& name, WorkfileFate fate,
                             const std::string& target, int moveError) {
  InfectionTexts t;
  t.notice = "\r\n";
  switch (fate) {
    case WorkfileFate::NoFile:
      break;
    case WorkfileFate::Deleted:
      t.log.push_back({LOG_INFO, StrFormatC("virus: Infected workfile %s has been deleted", LogText(name).c_str())});
      break;
    case WorkfileFate::QuarantineFailed:
      t.log.push_back({LOG_ERROR, StrFormatC("Unable to quarantine file, error %s", tw::ErrnoText(moveError).c_str())});
      break;
    case WorkfileFate::Quarantined: {
      size_t slash = target.find_last_of('/');
      const std::string targetName = slash == std::string::npos ? target : target.substr(slash + 1);
      const std::string shown = IsAscii(targetName) ? targetName : NoticeName(targetName);
      t.notice += StrFormatC(end == NoticeEnd::TnefBlock ? "The block has been quarantined as \"%s\".\r\n"
                                                         : "The attachment has been quarantined as \"%s\".\r\n",
                             shown.c_str());
      const char* line = kind == FindingKind::ScanError   ? "virus: Due to system error workfile has been quarantined to %s"
                         : kind == FindingKind::Encrypted ? "virus: Encrypted archive workfile has been quarantined to %s"
                                                          : "virus: Infected workfile has been quarantined to %s";
      t.log.push_back({LOG_INFO, StrFormatC(line, LogText(target).c_str())});
      break;
    }
  }
  return t;
}
