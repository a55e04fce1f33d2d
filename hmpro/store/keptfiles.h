// Files the virus scanner keeps in the state folder (encrypted archives,
// attachments it could not scan) when they have no quarantine folder of
// their own: a record of their names, and the start-up tidy of old ones.
//
// The kept files carry their attachment's name, so nothing in the name
// tells them from the folder's other files; the record does. It is
// "<state folder>/kept.txt", one bare file name a line. A name is added
// when the scanner leaves a file there and dropped when the file is gone.
#pragma once

#include <ctime>
#include <string>

inline constexpr const char* kKeptFilesRecord = "kept.txt";
// A kept file stays this many days after it was written.
inline constexpr int kKeptFileDays = 30;

// Adds fileName (a name in stateFolder, no folder part) to the record.
// False when the record cannot be written (the file then stays untidied).
bool RecordKeptFile(const std::string& stateFolder, const std::string& fileName);

// Removes the recorded files last written more than maxAgeDays before
// now (each removal logged "Deleted <path>"), and rewrites the record
// with the names still there. Only regular files are removed; a name with
// a folder part, or one a link stands under, is dropped from the record
// and its file left alone.
void TidyKeptFiles(const std::string& stateFolder, int maxAgeDays, time_t now);
