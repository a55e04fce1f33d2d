// Workfiles of the virus scanner: safe names for files named by a message
// (attachment names, uuencode, BinHex and TNEF titles), creating a
// workfile under a free numbered name, and the stdio handle that closes
// itself.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// A message may name a file anything; the name it becomes keeps room for
// the "_%03d" suffix (and "_vtmp") within the system's 255-byte file names.
inline constexpr size_t kMaxWorkfileName = 240;
// The name of an attachment that has none, or none that can be used.
inline constexpr const char* kUnnamedAttachment = "unnamed.att";
// Numbered names tried after the first; when all are taken, a name with
// a unique suffix ("%s_XXXXXX") is made instead.
inline constexpr int kMaxWorkfileNumber = 999;
// Modes of the scanner's folders and files: they hold private mail and
// malware.
inline constexpr unsigned kWorkFolderMode = 0700;
inline constexpr unsigned kWorkfileMode = 0600;

struct StdioCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using StdioFile = std::unique_ptr<FILE, StdioCloser>;

// A file name from a message made safe to join to a folder: each of
// \ / : * ? " < > | and every control byte (0x00-0x1F, 0x7F) becomes "_";
// a name that is empty, "." or ".." (or only blanks) becomes
// "unnamed.att"; a longer name is cut to kMaxWorkfileName bytes (never
// inside a UTF-8 sequence).
std::string SafeWorkfileName(const std::string& name);

// Creates path (a folder and a safe name) exclusively for writing
// ("wb"): O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600. When the name is taken,
// tries "%s_%03d" with 1, 2, ... up to kMaxWorkfileNumber, then a name
// with a unique suffix (UniqueWorkfileName); path becomes the name that
// was created. Null (errno kept) on any other failure. An existing file
// is never opened, overwritten or followed.
StdioFile OpenUniqueWorkfile(std::string& path);

// Creates an empty file "<path>_XXXXXX" (the X's made unique), mode 0600,
// and gives its descriptor (-1, errno kept, on failure); path becomes its
// name.
int UniqueWorkfileName(std::string& path);

// A name from a message as log lines show it: each byte above 0x7E as
// "\xNN" (control bytes never stand in a workfile's name).
std::string LogText(std::string_view text);

// The name OpenUniqueWorkfile would create for path, found without
// creating anything: path itself or the first free "%s_%03d". False when
// every number is taken or a name cannot be looked up (errno set).
bool FindFreeWorkfileName(std::string& path);

// Creates folder (and its parents) with mode 0700 for the folders it
// makes. True when the folder exists afterwards.
bool MakeWorkFolder(const std::string& folder);

// The text after the last "/" (the whole text when there is none).
std::string FileNamePart(const std::string& path);

// A workfile held in memory moves to its file beyond this many bytes.
inline constexpr size_t kWorkfileMemoryLimit = 16 << 20;
// The bytes a workfile keeps of its beginning (a format's signature).
inline constexpr size_t kWorkfileHeadBytes = 8;

// A workfile being written: a file on disk, or its bytes in memory when
// the engine scans them from there. A workfile in memory has a name that
// was free on disk when it was begun; it is created under that name (or
// the next free number) when a file is needed after all.
class Workfile {
 public:
  Workfile() = default;
  // The file opened at path (null: it could not be made; path names
  // what was tried).
  static Workfile OnDisk(StdioFile file, std::string path);
  // Bytes in memory, named path.
  static Workfile InMemory(std::string path);
  // Bytes in memory that never go to disk: one that outgrows
  // kWorkfileMemoryLimit, or is asked to move, becomes unusable instead.
  static Workfile InMemoryOnly(std::string path);

  bool Usable() const { return !m_failed; }
  // Why no file could be made for a workfile that is not usable (errno).
  int error() const { return m_error; }
  bool IsInMemory() const { return m_memory; }
  std::string& path() { return m_path; }
  const std::string& bytes() const { return m_bytes; }
  // The first bytes written (up to kWorkfileHeadBytes), wherever they
  // went.
  const std::string& head() const { return m_head; }

  // Appends bytes; one in memory that outgrows kWorkfileMemoryLimit
  // moves to its file first.
  void Write(std::string_view bytes);
  // Ends the writing (the file is closed; bytes in memory stay).
  void Close();
  // Puts the bytes of a workfile in memory into a file of its name
  // (OpenUniqueWorkfile) and goes on there. False when it could not be
  // made; the workfile is then not usable.
  bool MoveToDisk();

 private:
  std::string m_path;
  StdioFile m_file;
  std::string m_bytes;
  std::string m_head;
  bool m_memory = false;
  bool m_memoryOnly = false;
  bool m_ended = false;   // Close was called
  bool m_failed = false;  // no file could be made
  int m_error = 0;
};
