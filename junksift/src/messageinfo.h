// MessageInfo: the rules' view of the message under check: its spool file
// (open for reading, writers kept out), its MIME parts with one of them
// selected, the five user macros and the address cursor of
// GETFIRSTADDRESS/GETNEXTADDRESS.
//
// The Filter owns one view. Per message it calls Reset (and empties the
// user macros with ClearUserMacros); before each rule it selects part 1
// and calls ClearAddressCursor; at the end of a check it calls Close.
// Everything else opens the view on demand. Used by one thread only.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chunk.h"
#include "platform/fsops.h"
#include "utilities.h"

struct MessageDescriptor;
class MessageSource;

inline constexpr int kUserMacroCount = 5;
// The room the view keeps for reading spool files from one message to the
// next: nearly all mail fits, so a check reads its file with one pread
// into memory it touched before. A bigger message is read into room of
// its own, given back when the view closes, so that one 70 MB message
// does not stay in memory after its check.
inline constexpr size_t kViewKeptReadRoom = size_t{1} << 20;

class MessageInfo {
 public:
  // Parts are read with limits (the defaults without).
  explicit MessageInfo(std::shared_ptr<const ChunkLimits> limits = nullptr);
  virtual ~MessageInfo();
  MessageInfo(const MessageInfo&) = delete;
  MessageInfo& operator=(const MessageInfo&) = delete;

  // Makes the view usable on the descriptor's spool file: opens it, reads
  // part 1's header and puts the user macros into it, takes the message
  // size from the message's source. An open view stays as it is (true).
  // False (logged) when the file cannot be opened.
  bool Open(const MessageDescriptor* descriptor);
  // Forgets the file and the parts and takes a new descriptor and the
  // source that holds the message (size 0, always whole without one); the
  // user macros stay.
  void Reset(const MessageDescriptor* descriptor, MessageSource* source);
  // Closes the spool file only; the parts stay until the next Reset.
  void Close();
  // Makes sure the spool file holds the whole message: a header-only one
  // is fetched whole by the source, and the view is then opened afresh
  // (part 1 selected, parts not counted).
  void EnsureLoaded(const MessageDescriptor* descriptor);
  // The number of parts (1 for a message that is not multipart); parses
  // the whole structure, after EnsureLoaded, the first time. 0 when the
  // view cannot be opened.
  int GetSegmentCount();
  // Selects part number (from 1); false, selection unchanged, when there
  // is no such part.
  bool SelectSegment(int number);
  // Forgets every part's decoded body and body words (read again when
  // asked), so that a step that reads the message on its own (the virus
  // scan) does not find them held beside its work.
  void ReleaseBodies();
  // The selected part's decoded / undecoded body against a wildcard
  // pattern, after EnsureLoaded. False without a part or body.
  bool WildcardMatchBody(const char* pattern);
  bool WildcardMatchRawBody(const char* pattern);

  // The selected part of the opened view, with PartSource() set; null when the
  // view cannot be opened. LoadedSelectedPart first makes sure the whole
  // message is there (which may select part 1 anew).
  Chunk* OpenSelectedPart();
  Chunk* LoadedSelectedPart();

  // User macros USER1..USER5 (number 1 to 5; other numbers do nothing):
  // kept here and, once the view is open, in part 1's header map.
  void SetUserMacro(int number, const std::string& text);
  void ClearUserMacros();
  const std::string& UserMacro(int number) const;

  // The address cursor: StartAddresses takes a copy of a field value (none
  // for an absent field); NextAddress gives the address of the next
  // comma-separated entry (commas inside double quotes do not separate),
  // false at the end or when the entry holds no address (the cursor then
  // stays).
  void StartAddresses(std::optional<std::string> value);
  bool NextAddress(std::string& address);
  void ClearAddressCursor() { StartAddresses(std::nullopt); }

  // Read access. The part pointers stay valid until the next Reset,
  // EnsureLoaded or GetSegmentCount that downloads: fetch them afresh after
  // any of these.
  bool IsOpen() const { return m_open; }
  // What the parts are read from: the copy of the spool file in memory,
  // else the file itself; nothing (false) once the view is closed.
  ChunkSource PartSource() const { return m_partSource; }
  // The open view's copy of the whole spool file, read while writers are
  // kept out (they stay out until the view closes); empty when the view
  // is closed or reads the file itself.
  std::string_view HeldText() const { return m_open && m_partSource.InMemory() ? m_partSource.Text() : std::string_view(); }
  // The room the view holds for reading spool files (kViewKeptReadRoom at
  // most while it is closed).
  size_t ReadRoom() const { return m_text.Room(); }
  Chunk* SelectedPart() const { return m_selected; }
  int SelectedNumber() const { return m_selectedNumber; }
  Chunk* FirstPart() const { return m_parts.empty() ? nullptr : m_parts.front().get(); }
  const ChunkList& Parts() const { return m_parts; }
  bool PartsCounted() const { return m_partsCounted; }
  const MessageDescriptor* Descriptor() const { return m_descriptor; }
  // The index of part's header text for the header matches of the rules
  // (many patterns against one text): built on first use, dropped when the
  // parts are made anew.
  const tw::WildcardTextIndex& HeaderIndex(const Chunk& part);
  // The source's size of the message as the view opened: asked of the
  // source the first time after the view opened (writers are kept out of
  // the spool file meanwhile), 0 without a source.
  int MessageSize();

 private:
  void CloseStream();

  std::shared_ptr<const ChunkLimits> m_limits;
  int m_messageSize = 0;
  bool m_messageSizeAsked = false;  // since the view opened
  bool m_partsCounted = false;
  Chunk* m_selected = nullptr;
  ChunkList m_parts;
  std::string m_userMacros[kUserMacroCount];
  tw::UniqueFd m_file;        // the spool file, open while the view is
  FILE* m_stream = nullptr;   // a stream on it, only when its copy could not be read (owns the file then)
  tw::ReadBuffer m_text{kViewKeptReadRoom};  // its content, which m_partSource reads when not empty; kept from file to file
  ChunkSource m_partSource;   // m_text in memory, else m_stream
  tw::FileLock m_streamLock;
  bool m_open = false;
  const MessageDescriptor* m_descriptor = nullptr;
  MessageSource* m_source = nullptr;
  int m_selectedNumber = 0;
  std::optional<std::string> m_addressCopy;
  size_t m_addressPos = 0;
  // HeaderIndex: the part and header text (start, length) it was built for.
  std::unique_ptr<tw::WildcardTextIndex> m_headerIndex;  // kept from message to message
  const Chunk* m_headerIndexPart = nullptr;
  const char* m_headerIndexText = nullptr;
  size_t m_headerIndexSize = 0;
};
