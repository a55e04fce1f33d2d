// FilterJudge: a session's Filter behind the judge interface.
#include "filterjudge.h"

#include "archive.h"
#include "eventlog.h"

FilterJudge::FilterJudge() { TidyArchives(); }

FilterJudge::~FilterJudge() {
  try {
    filter_.ShutdownScanner();
  } catch (...) {
    DebugX("filter", __LINE__);
  }
  // The Filter goes next, dropping the archive copies no QUIT merged.
}

bool FilterJudge::Check(const MessageDescriptor& message, int size, MessageSource& source) {
  return filter_.Check(message, size, source);
}

std::string FilterJudge::CloseReport() { return filter_.CloseReport(); }

void FilterJudge::MergeArchives(bool commit) { filter_.MergeArchives(commit); }
