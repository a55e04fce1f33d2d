// FilterJudge: the filter as a session's judge. Each proxy session gets one
// (through SessionOptions::makeJudge) and with it a Filter for the
// session's life. Making it drops the archive copies dead sessions left
// and runs the daily archive tidy, as a session's start does.
// Which thread runs what, and under which lock: docs/design/threads.md.
#pragma once

#include <memory>
#include <vector>

#include "filter.h"
#include "scanahead.h"
#include "messagejudge.h"

class FilterJudge : public MessageJudge {
 public:
  FilterJudge();
  ~FilterJudge() override;

  bool Check(const MessageDescriptor& message, int size, MessageSource& source) override;
  // kCheckLanes, unless a rule opens files (RulesOpenFiles): what one
  // check's rules write, the next one's may read.
  int Lanes() override;
  // Lane 0 checks with the session's filter, each other lane with a filter
  // of its own made at its first check (Filter(Filter&)).
  bool CheckOnLane(const MessageDescriptor& message, int size, MessageSource& source, int lane,
                   CheckTurn& turn) override;
  // Whole at once when a loaded rule reads the body and the message is
  // not over "MaxSpamSize" (its check then runs no rule).
  bool WantsWholeMessage(int listedSize) override;
  // Prescans the message's attachments (ScanAhead) when a loaded rule has
  // messages scanned for viruses, unless SetPrescans(Never): the program's
  // ThreadLayout has no processor for them.
  void CheckComing(const std::string& spoolPath) override;
  enum class Prescans { Always, Never };
  void SetPrescans(Prescans prescans) { m_prescans = prescans; }
  // A loaded rule scans for viruses, and prescans are not turned off.
  bool PrescansOn() override;
  std::string CloseReport() override;
  bool SecureArchives() override;
  std::vector<std::string> ArchivedCopies() override;
  void MergeArchives(bool commit) override;
  // The session calls it at its end; a judge that no session ended does it
  // when it goes. Once either way.
  void ShutdownScanner() override;

  Filter& GetFilter() { return m_filter; }
  ScanAhead& GetScanAhead() { return m_scanAhead; }
  bool SecondLaneChecked() const { return !m_otherLanes.empty() && m_otherLanes.front() != nullptr; }

 private:
  // Drops the message's prescan once its check has ended.
  void CheckEnded(const MessageDescriptor& message);

  Filter m_filter;
  bool m_scannerEnded = false;
  Prescans m_prescans = Prescans::Always;
  ScanAhead m_scanAhead;
  // The filters of lanes 1 and up, each made and used by its lane alone;
  // they go before m_filter, whose report and archive copies they share.
  std::vector<std::unique_ptr<Filter>> m_otherLanes;
};
