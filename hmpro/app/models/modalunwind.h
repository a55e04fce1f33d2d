// The order in which a stop ends the modal windows that are open: the
// innermost first, and the next only once the run of the one before has
// returned (a modal loop ended from inside another one's keeps running).
#pragma once

#include <vector>

class ModalUnwind {
 public:
  enum class Step {
    End,   // end the window Next names (as Cancel would)
    Wait,  // the window ended last has not yet returned from its run
    Done,  // no modal window runs
  };

  // A window's modal run begins, or has returned; a window may be entered
  // more than once (a dialog whose own run calls its base's).
  void Entered(const void* window);
  void Exited(const void* window);

  // What the stop does next; with Step::End, window is the one to end.
  Step Next(const void*& window);
  // The same for the windows over keep only: Done once keep is the
  // innermost (or none runs).
  Step NextAbove(const void* keep, const void*& window);

  bool empty() const { return m_open.empty(); }

 private:
  std::vector<const void*> m_open;   // outermost first
  std::vector<const void*> m_ended;  // ended by the stop, their runs not yet returned
};
