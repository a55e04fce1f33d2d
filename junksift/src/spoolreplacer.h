// SpoolReplacer: a spool file replaced whole by a spare file written beside
// it and swapped in with one rename, the file swapped out kept as the spare
// of the next replacement.
//
// The swap (rename with RENAME_EXCHANGE) puts the new file in the spool
// file's place in one step, as a rename over it would, and leaves the old
// file under the spare's name instead of freeing it. A collection that
// rewrites many spool files so makes one file and frees one, whatever the
// count: on ext4 without a journal every file creation passes over the
// inodes freed in the last half minute, so a new file and a freed one per
// message would make each creation of the collection slower than the one
// before. The spare is named like a spool file's leftover
// ("msg<fresh id>.msg_temp"), which the start-up sweep removes after a
// crash; the replacer removes it when it ends. Where the file system has
// no exchange the spare is renamed over the spool file and made anew next
// time. Used by one thread.
#pragma once

#include <string>
#include <string_view>

class SpoolReplacer {
 public:
  enum class Outcome { Replaced, WriteFailed, RenameFailed };

  SpoolReplacer() = default;
  // Removes the spare.
  ~SpoolReplacer();
  SpoolReplacer(const SpoolReplacer&) = delete;
  SpoolReplacer& operator=(const SpoolReplacer&) = delete;

  // Writes head and then rest as the new content of target, beside it,
  // and puts it in target's place. usedPath receives the file written
  // (what a failure names). WriteFailed: the file could not be made or
  // written; RenameFailed: it could not take target's place. In both cases
  // target is as it was and the written file is gone.
  Outcome Replace(const std::string& target, std::string_view head, std::string_view rest, std::string& usedPath);

 private:
  void DropSpare();

  std::string m_spare;   // the spare's path; "" when there is none
  std::string m_folder;  // the folder it is in, with its final "/"
  bool m_exchange = true;  // false once the file system refused an exchange
};
