// Named events between processes of one user, in place of Windows kernel
// events. Each event is two files in the user's runtime folder
// ($XDG_RUNTIME_DIR/hollowmere, else /tmp/hollowmere-<uid>; mode 0700 and
// owned by the user, or nothing is made there):
//   <name>.lock  the owner holds an flock on it for as long as the event
//                exists, so an owner that crashed leaves no event behind;
//   <name>.fifo  setting the event writes a byte into it; the owner polls.
#pragma once

#include <string>

#include "twexport.h"

namespace tw {

class TW_EXPORT NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent() { Close(); }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Makes the event and becomes its owner. False when it cannot be made;
  // existed is set when another process owns it already (the object is
  // then not the owner, but Set still reaches the owner).
  bool Create(const std::string& name, bool manualReset, bool& existed);
  // Sets an event that exists (this process's own or another's). False
  // when no owner has it.
  bool Set();
  // The owner's zero-wait poll: true when the event was set. An automatic
  // event is cleared by the poll; a manual one stays set until Reset.
  bool Poll();
  void Reset();
  void Close();
  bool owner() const { return m_lockFd >= 0; }

  // Sets the event called name when a process owns it; false when none
  // does (the "-stop" switch).
  static bool SetExisting(const std::string& name);
  // True when a process owns the event.
  static bool Exists(const std::string& name);
  // The runtime folder; empty when it cannot be made safe.
  static std::string RuntimeFolder();

 private:
  static std::string PathFor(const std::string& name, const char* suffix);

  std::string m_name;
  int m_lockFd = -1;
  int m_fifoFd = -1;
  bool m_manual = false;
  bool m_signalled = false;
};

}  // namespace tw
