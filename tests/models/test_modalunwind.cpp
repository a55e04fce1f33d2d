// The stop's walk over the open modal windows: the innermost is ended
// first, and the next only once the run of the one before has returned
// (ending the sheet while the rule editor's run was still going on left
// the sheet's run going for ever, its window hidden).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modalunwind.h"

namespace {

// A script of what happens, one letter a window: "+s" the run of s
// begins, "-s" it returns, "?" the stop asks its next step, which is
// written as "end s", "wait" or "done".
std::vector<std::string> Play(const std::vector<std::string>& script) {
  static const char kNames[] = "abcdefghijklmnopqrstuvwxyz";
  ModalUnwind unwind;
  std::vector<std::string> steps;
  for (const std::string& s : script) {
    const void* window = s.size() > 1 ? &kNames[s[1] - 'a'] : nullptr;
    if (s[0] == '+') unwind.Entered(window);
    if (s[0] == '-') unwind.Exited(window);
    if (s[0] != '?') continue;
    const void* which = nullptr;
    switch (unwind.Next(which)) {
      case ModalUnwind::Step::End: steps.push_back(std::string("end ") + *static_cast<const char*>(which)); break;
      case ModalUnwind::Step::Wait: steps.push_back("wait"); break;
      case ModalUnwind::Step::Done: steps.push_back("done"); break;
    }
  }
  return steps;
}

TEST(ModalUnwind, EndsTheInnermostAndWaitsForItsRunToReturn) {
  struct Case {
    const char* what;
    std::vector<std::string> script;
    std::vector<std::string> steps;
  } cases[] = {
      {"nothing open", {"?"}, {"done"}},
      {"the sheet alone", {"+s", "?", "?", "-s", "?"}, {"end s", "wait", "done"}},
      {"the rule editor over the sheet: the sheet only once the editor has returned",
       {"+s", "+r", "?", "?", "-r", "?", "?", "-s", "?"},
       {"end r", "wait", "end s", "wait", "done"}},
      {"a box over the editor over the sheet",
       {"+s", "+r", "+b", "?", "-b", "?", "-r", "?", "-s", "?"},
       {"end b", "end r", "end s", "done"}},
      {"a dialog entered twice (its run calls its base's) returns twice",
       {"+s", "+f", "+f", "?", "-f", "?", "-f", "?"},
       {"end f", "wait", "end s"}},
      {"a box opened by a window while it ends is ended too",
       {"+s", "?", "+b", "?", "-b", "?", "-s", "?"},
       {"end s", "end b", "wait", "done"}},
      {"a window opened again at the address of one that returned is ended anew",
       {"+s", "+r", "?", "-r", "+r", "?"},
       {"end r", "end r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Play(c.script), c.steps) << c.what;
}

// Closing the sheet alone (the outside stop): the dialogs over it end, the
// sheet is left to its caller.
TEST(ModalUnwind, EndsOnlyTheWindowsOverOne) {
  static const char kSheet = 's', kEditor = 'r';
  ModalUnwind unwind;
  const void* window = nullptr;
  EXPECT_EQ(unwind.NextAbove(&kSheet, window), ModalUnwind::Step::Done) << "nothing open";
  unwind.Entered(&kSheet);
  unwind.Entered(&kEditor);
  ASSERT_EQ(unwind.NextAbove(&kSheet, window), ModalUnwind::Step::End);
  EXPECT_EQ(window, &kEditor);
  EXPECT_EQ(unwind.NextAbove(&kSheet, window), ModalUnwind::Step::Wait);
  unwind.Exited(&kEditor);
  EXPECT_EQ(unwind.NextAbove(&kSheet, window), ModalUnwind::Step::Done);
}

}  // namespace
