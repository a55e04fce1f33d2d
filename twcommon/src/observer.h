// The observer pair: a subject (ASubject) keeps a list of attached
// controls (AControl) and tells them when it changes, handing them a hint
// (AHint) that it never reads itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twexport.h"

// What changed, carried by value from a subject to its controls.
union AHint {
  int32_t value;
  uint32_t bits;
  uint8_t bytes[4];
};
static_assert(sizeof(AHint) == 4, "a hint is four bytes");

class ASubject;

// Implemented by the windows that observe a subject. The subject never
// owns nor deletes a control.
class TW_EXPORT AControl {
 public:
  virtual ~AControl();
  // The subject took this control into its list (also when it already
  // held it).
  virtual void SubjectAttached(ASubject* subject);
  // The subject dropped this control from its list.
  virtual void SubjectDetached(ASubject* subject);
  virtual void Update(AHint hint);
  virtual void Update();
};

class TW_EXPORT ASubject {
 public:
  // Tells every attached control that it is detached.
  virtual ~ASubject();
  ASubject(const ASubject&) = delete;
  ASubject& operator=(const ASubject&) = delete;

  // Appends the control unless it is already listed; tells it in either case.
  virtual void Attach(AControl* control);
  // Removes a listed control and tells it; an unlisted one is left alone.
  virtual void Detach(AControl* control);
  // Tells every control in attach order, then empties the list.
  virtual void DetachAll();
  // Update(hint) / Update() on every control in attach order.
  virtual void Refresh(AHint hint) const;
  virtual void Refresh() const;
  // "A Subject" here; String(hint) gives String(), which gives Title().
  virtual std::string Title() const;
  virtual std::string String(AHint hint) const;
  virtual std::string String() const;

  // The attached controls in attach order.
  const std::vector<AControl*>& Controls() const { return m_controls; }

 protected:
  ASubject();

 private:
  std::vector<AControl*> m_controls;
};
