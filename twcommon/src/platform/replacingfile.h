// A file written beside the one it replaces and renamed over it once
// complete: readers see the old file or the new one, never a mixture, and a
// write that fails or is abandoned leaves the old file and no temporary.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "twexport.h"

namespace tw {

class TW_EXPORT ReplacingFile {
 public:
  // Whether Commit flushes the new file to the disk before the rename.
  enum class Sync { ToDisk, None };
  enum class Outcome { Replaced, WriteFailed, RenameFailed };

  // Creates tempPath (a leftover of that name is truncated; a symbolic link
  // there is not followed) with the given mode. The target is untouched
  // until Commit. valid() tells whether the file could be created.
  ReplacingFile(std::string target, std::string tempPath, int mode = 0600, Sync sync = Sync::ToDisk);
  // Removes the temporary file unless Commit replaced the target with it.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The temporary name most writers use: target + ".<pid>.tmpw". Empty when
  // that would be longer than a path may be.
  static std::string TempBeside(const std::string& target);

  bool valid() const { return m_file != nullptr; }
  // The open temporary file, for stdio writes (null when not valid).
  FILE* stream() const { return m_file; }
  const std::string& target() const { return m_target; }
  const std::string& tempPath() const { return m_temp; }

  // Gives the new file the permission bits of the file it replaces, when
  // that exists.
  void KeepTargetMode();
  // Appends data; false when not all of it could be written.
  bool Write(std::string_view data);

  // Flushes and closes the new file (and syncs it, by the Sync given) and
  // renames it over the target. On failure the temporary file is removed
  // and the target stays as it was. Once only; later calls fail.
  Outcome Commit();
  // Closes and removes the temporary file now (what the destructor does
  // when Commit was not called); the target stays as it was.
  void Abandon();

 private:

  std::string m_target;
  std::string m_temp;
  Sync m_sync;
  FILE* m_file = nullptr;
};

}  // namespace tw
