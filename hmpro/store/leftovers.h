// Left-overs of a writer that was killed part-way: a message of the pending
// queue (or of a folder area) still under its name being written
// ("msg00012.msg.part"), and a day file's rewrite still under its name
// being written ("JQ030101.txt_temp"). Neither was ever seen by a reader
// (a collection takes only whole names; the day file stays as it was until
// the rewrite is renamed over it), so removing them loses nothing. A
// writer holds a lock while such a file is in use (the ".part" file's own
// lock, the day file's writers' lock for a rewrite): a file whose lock is
// held, or a "_temp" whose day file is gone, is left alone.
#pragma once

#include <string>

// What a message file being written carries after its final name.
inline constexpr const char* kPartSuffix = ".part";
// What a day file's rewrite carries after the day file's name.
inline constexpr const char* kRewriteSuffix = "_temp";

// Removes the "*.part" files of folder that no writer holds. The number
// removed.
int RemovePartLeftovers(const std::string& folder);
// Removes the "<day file>_temp" files of folder whose day file is there
// and not being written. The number removed.
int RemoveRewriteLeftovers(const std::string& folder);
