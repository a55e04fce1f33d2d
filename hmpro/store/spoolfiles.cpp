// Spool files: their ids and paths, the pending folder, creating and
// deleting spool files, and the descriptor of one spool file.
#include "spoolfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "appvalues.h"
#include "dataroots.h"
#include "eventlog.h"
#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "twsystem.h"

bool IsSpoolId(const std::string& id) {
  // Exactly five digits, lower case only: "0a1b2" passes, "0A1B2" does not.
  if (id.size() != kSpoolIdLength) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int SpoolIdNumber(const std::string& spoolId) {
  if (!IsSpoolId(spoolId)) return -1;
  // Five hex digits reach at most 0xfffff, 1048575, which fits an int.
  return static_cast<int>(std::stoul(spoolId, nullptr, 16));
}

// Only the low 20 bits are kept: 0x123456 gives "23456".
std::string SpoolIdText(uint32_t number) { return tw::StrFormatC("%05x", number & 0xFFFFFu); }

std::string SpoolPath(const std::string& spoolId) {
  return DataRoot + "/state/msg" + spoolId + ".msg";
}

std::string PendingFolder() { return DataRoot + "/pending"; }

FILE* CreateSpoolFile(std::string& spoolId, std::string& path) {
  try {
    for (int attempt = 0; attempt < kSpoolCreateTries; ++attempt) {
      // A negative id ends the tries at once.
      int id = GetNextId();
      if (id < 0) break;
      // Masked as in SpoolIdText, so an id of 0x100001 gives "00001".
      spoolId = tw::StrFormatC("%05x", static_cast<unsigned>(id) & 0xFFFFFu);
      path = SpoolPath(spoolId);
      // O_EXCL makes the create fail with EEXIST rather than open a file that is already there.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        FILE* file = fdopen(fd, "wb");
        if (file) return file;
        ::close(fd);
        ::unlink(path.c_str());
        // fdopen failed: the file just made is closed and removed, so no empty spool file stays,
        // and no further number is tried.
        break;
      }
      // Only a name that exists draws another number; any other error stops.
      if (errno != EEXIST) break;
    }
    CEventLog().LogEvent(LOG_ERROR, "Unable to create %s", path.c_str());
  } catch (...) {
    DebugX("message", __LINE__);
  }
  // Every failure clears spoolId; path keeps the last name tried.
  spoolId.clear();
  return nullptr;
}

bool DeleteSpoolFile(const char* path) {
  try {
    bool done = false;
    // Tries follow one another with a zero pause; a missing file counts as removed at once and is
    // still logged "Deleted".
    for (int i = 0; i < kDeleteTries && !done; ++i) {
      if (::unlink(path) == 0 || errno == ENOENT)
        done = true;
      else
        tw::SleepMs(0);
    }
    if (done)
      CEventLog().LogEvent(LOG_INFO, "Deleted %s", path);
    else
      CEventLog().LogEvent(LOG_ERROR, "Unable to delete %s", path);
    return done;
  } catch (...) {
    DebugX("session", __LINE__);
  }
  return false;
}

MessageDescriptor MakeMessageDescriptor(const char* spoolPath) {
  MessageDescriptor d;
  d.envelopeSender = kEnvelopeSender;
  d.envelopeRecipient = kEnvelopeRecipient;
  // The descriptor holds the pointers it is given, not copies: spoolPath must outlive it, and the
  // envelope fields point to the constants.
  d.spoolPath = spoolPath;
  int number = SpoolNumberOf(spoolPath);
  // A path not named "msg%05x.msg" gets a fresh GetNextId number instead.
  d.id = number >= 0 ? number : GetNextId();
  return d;
}

int SpoolNumberOf(const char* path) {
  if (!path) return -1;
  const char* slash = strrchr(path, '/');
  // Only the part after the last '/' is read.
  std::string name = slash ? slash + 1 : path;
  // 3 + 5 + 4 = 12 characters, the length of "msg0a1b2.msg".
  constexpr size_t kNameLength = 3 + kSpoolIdLength + 4;  // "msg" id ".msg"
  if (name.size() != kNameLength || name.compare(0, 3, "msg") != 0 ||
      name.compare(3 + kSpoolIdLength, 4, ".msg") != 0)
    return -1;
  std::string id = name.substr(3, kSpoolIdLength);
  if (!IsSpoolId(id)) return -1;
  // "msg0a1b2.msg" gives 0x0a1b2, which is 41394.
  return static_cast<int>(std::stoul(id, nullptr, 16));
}
