// ASubject and AControl: attaching, detaching and refreshing the
// controls that observe a subject.
#include "observer.h"

#include <algorithm>

AControl::~AControl() = default;
void AControl::SubjectAttached(ASubject*) {}
void AControl::SubjectDetached(ASubject*) {}
void AControl::Update(AHint) {}
void AControl::Update() {}

ASubject::ASubject() = default;

ASubject::~ASubject() {
  // The destructor runs this class's own step: derived parts are gone.
  ASubject::DetachAll();
}

void ASubject::Attach(AControl* control) {
  if (control == nullptr) return;
  if (std::find(m_controls.begin(), m_controls.end(), control) == m_controls.end())
    m_controls.push_back(control);
  control->SubjectAttached(this);
}

void ASubject::Detach(AControl* control) {
  auto it = std::find(m_controls.begin(), m_controls.end(), control);
  if (it == m_controls.end()) return;
  m_controls.erase(it);
  control->SubjectDetached(this);
}

void ASubject::DetachAll() {
  // A control may attach or detach from inside its call: walk a copy.
  std::vector<AControl*> controls;
  controls.swap(m_controls);
  for (AControl* c : controls) c->SubjectDetached(this);
}

namespace {

// Calls f on each control listed when the walk began that is still
// listed when its turn comes: an Update may detach (and delete) another.
template <typename F>
void ForEachListed(const std::vector<AControl*>& listed, F f) {
  std::vector<AControl*> controls = listed;
  for (AControl* c : controls)
    if (std::find(listed.begin(), listed.end(), c) != listed.end()) f(c);
}

}  // namespace

void ASubject::Refresh(AHint hint) const {
  ForEachListed(m_controls, [hint](AControl* c) { c->Update(hint); });
}

void ASubject::Refresh() const {
  ForEachListed(m_controls, [](AControl* c) { c->Update(); });
}

std::string ASubject::Title() const { return "A Subject"; }
std::string ASubject::String(AHint) const { return String(); }
std::string ASubject::String() const { return Title(); }
