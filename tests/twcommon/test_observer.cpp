// The observer pair: attach, detach, detach-all, refresh and the string
// chain of ASubject, seen from recording controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observer.h"

namespace {

// Writes every call it receives into a shared journal.
class RecordingControl : public AControl {
 public:
  // The journal is held by reference, so it must outlive every control that writes to it; each
  // line is the control's name followed by the call it saw.
  RecordingControl(std::string name, std::vector<std::string>& journal) : m_name(std::move(name)), m_journal(journal) {}
  void SubjectAttached(ASubject*) override { m_journal.push_back(m_name + " attached"); }
  void SubjectDetached(ASubject*) override { m_journal.push_back(m_name + " detached"); }
  // The hint's value goes into the line, so a test can tell Refresh(hint) from a plain Refresh()
  // and see which value arrived.
  void Update(AHint hint) override { m_journal.push_back(m_name + " update " + std::to_string(hint.value)); }
  void Update() override { m_journal.push_back(m_name + " update"); }

 private:
  std::string m_name;
  std::vector<std::string>& m_journal;
};

// Adds nothing to ASubject, so the tests here see the base class's own Title and String results.
class Subject : public ASubject {};

class TitledSubject : public ASubject {
 public:
  std::string Title() const override { return "Logo"; }
};

using Journal = std::vector<std::string>;

// The same control is attached twice. Controls() holds one entry, but SubjectAttached runs on each
// call. The one Refresh then adds a single "a update", which brings the journal to exactly three
// lines.
TEST(Observer, AttachingTwiceKeepsOneEntryButTellsTwice) {
  Journal j;
  RecordingControl a("a", j);
  Subject s;
  s.Attach(&a);
  s.Attach(&a);
  EXPECT_EQ(s.Controls().size(), 1u);
  EXPECT_EQ(j, (Journal{"a attached", "a attached"}));
  s.Refresh();
  EXPECT_EQ(j.back(), "a update");
  EXPECT_EQ(j.size(), 3u);
}

// Detaching b, which was never attached, calls nobody. Detaching a a second time is just as
// silent, so the journal stays at one line.
TEST(Observer, DetachingAnUnattachedControlTellsNobody) {
  Journal j;
  RecordingControl a("a", j), b("b", j);
  Subject s;
  s.Attach(&a);
  j.clear();
  s.Detach(&b);
  EXPECT_TRUE(j.empty());
  s.Detach(&a);
  EXPECT_EQ(j, (Journal{"a detached"}));
  s.Detach(&a);
  EXPECT_EQ(j.size(), 1u);
  EXPECT_TRUE(s.Controls().empty());
}

// The controls are attached as b, a, c rather than in name order. The expected journal therefore
// shows that both refresh forms follow attach order.
TEST(Observer, RefreshReachesEveryControlInAttachOrder) {
  Journal j;
  RecordingControl a("a", j), b("b", j), c("c", j);
  Subject s;
  s.Attach(&b);
  s.Attach(&a);
  s.Attach(&c);
  j.clear();
  AHint hint;
  hint.value = 42;
  s.Refresh(hint);
  s.Refresh();
  EXPECT_EQ(j, (Journal{"b update 42", "a update 42", "c update 42", "b update", "a update", "c update"}));
}

TEST(Observer, DetachAllTellsEachInOrderThenEmptiesTheList) {
  Journal j;
  RecordingControl a("a", j), b("b", j);
  Subject s;
  s.Attach(&a);
  s.Attach(&b);
  j.clear();
  s.DetachAll();
  EXPECT_EQ(j, (Journal{"a detached", "b detached"}));
  EXPECT_TRUE(s.Controls().empty());
  // Once DetachAll has emptied the list, Refresh reaches no control and the journal stays at two
  // lines.
  s.Refresh();
  EXPECT_EQ(j.size(), 2u);
}

TEST(Observer, DestroyingTheSubjectTellsEveryControl) {
  Journal j;
  RecordingControl a("a", j), b("b", j);
  {
    Subject s;
    s.Attach(&a);
    s.Attach(&b);
    j.clear();
  }
  // Leaving the scope destroys the subject. Its destructor is expected to send SubjectDetached to
  // each control in attach order.
  EXPECT_EQ(j, (Journal{"a detached", "b detached"}));
}

TEST(Observer, StringsChainDownToTheTitle) {
  Subject plain;
  AHint hint{};
  // Without an override, Title gives "A Subject" and both String forms fall back to it.
  // TitledSubject's override then shows through String(hint).
  EXPECT_EQ(plain.Title(), "A Subject");
  EXPECT_EQ(plain.String(), "A Subject");
  EXPECT_EQ(plain.String(hint), "A Subject");
  TitledSubject titled;
  EXPECT_EQ(titled.String(hint), "Logo");
}

TEST(Observer, AControlThatDetachesAnotherDuringRefreshSkipsIt) {
  Journal j;
  // Overrides only Update(), so it writes nothing to the journal; its single effect is to detach
  // other in the middle of a refresh.
  struct Detacher : AControl {
    ASubject* s = nullptr;
    AControl* other = nullptr;
    void Update() override { s->Detach(other); }
  } a;
  RecordingControl b("b", j);
  // The controls outlive the subject, which tells them when it goes.
  Subject s;
  a.s = &s;
  a.other = &b;
  s.Attach(&a);
  s.Attach(&b);
  j.clear();
  s.Refresh();
  // The journal holds b's detach but no "b update". A control removed while Refresh is walking the
  // list must not be called afterwards.
  EXPECT_EQ(j, (Journal{"b detached"}));
}

TEST(Observer, HintIsFourBytes) { EXPECT_EQ(sizeof(AHint), 4u); }

}  // namespace
