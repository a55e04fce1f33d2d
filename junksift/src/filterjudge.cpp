// FilterJudge: a session's Filter behind the judge interface.
#include "filterjudge.h"

#include <algorithm>

#include "archive.h"
#include "checkworker.h"
#include "eventlog.h"
#include "filterconfig.h"

FilterJudge::FilterJudge() : m_otherLanes(kCheckLanes - 1) {
  DropArchiveLeftovers();
  TidyArchives();
  m_filter.SetKnownClean(m_scanAhead.Known());
  m_filter.SetBeforeScan([this](const char* spoolPath) {
    if (spoolPath) m_scanAhead.Drop(spoolPath);
  });
}

FilterJudge::~FilterJudge() {
  try {
    ShutdownScanner();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  // The Filter goes next, dropping the archive copies no QUIT secured.
}

void FilterJudge::ShutdownScanner() {
  if (m_scannerEnded) return;
  m_scannerEnded = true;
  m_filter.ShutdownScanner();
}

bool FilterJudge::Check(const MessageDescriptor& message, int size, MessageSource& source) {
  const bool keep = m_filter.Check(message, size, source);
  CheckEnded(message);
  return keep;
}

int FilterJudge::Lanes() { return RulesOpenFiles ? 1 : kCheckLanes; }

bool FilterJudge::CheckOnLane(const MessageDescriptor& message, int size, MessageSource& source, int lane,
                              CheckTurn& turn) {
  Filter* filter = &m_filter;
  if (lane > 0 && static_cast<size_t>(lane) <= m_otherLanes.size()) {
    std::unique_ptr<Filter>& own = m_otherLanes[static_cast<size_t>(lane) - 1];
    if (!own) own = std::make_unique<Filter>(m_filter);
    filter = own.get();
  }
  const bool keep = filter->Check(message, size, source, &turn);
  CheckEnded(message);
  return keep;
}

void FilterJudge::CheckEnded(const MessageDescriptor& message) {
  // A prescan of this message goes on while the rules before the scan run;
  // the scan takes it over (SetBeforeScan above). One the check never
  // asked for is left to end on its own, with what it found.
  if (!message.spoolPath) return;
  m_scanAhead.Abandon(message.spoolPath);
}

void FilterJudge::CheckComing(const std::string& spoolPath) {
  if (PrescansOn()) m_scanAhead.Add(spoolPath);
}

bool FilterJudge::PrescansOn() { return RulesScanForViruses && m_prescans == Prescans::Always; }

bool FilterJudge::WantsWholeMessage(int listedSize) {
  return RulesReadBody && listedSize <= std::max<int64_t>(FilterConfig.maxSpamSize, 0);
}

std::string FilterJudge::CloseReport() { return m_filter.CloseReport(); }

bool FilterJudge::SecureArchives() { return m_filter.SecureArchives(); }

std::vector<std::string> FilterJudge::ArchivedCopies() { return m_filter.SecuredArchiveCopies(); }

void FilterJudge::MergeArchives(bool commit) { m_filter.MergeArchives(commit); }
