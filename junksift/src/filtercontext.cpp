// The calling thread's check context, and the script functions' way to it.
#include "filtercontext.h"

namespace {

thread_local CheckContext* tContext = nullptr;

}  // namespace

CheckScope::CheckScope(CheckContext& context) : m_previous(tContext) { tContext = &context; }

CheckScope::~CheckScope() { tContext = m_previous; }

MessageInfo* CurrentMessageInfo() { return tContext ? tContext->CheckedMessage() : nullptr; }

void AddDecisionDetails(const std::string& line) {
  if (tContext) tContext->AddDecisionDetails(line);
}
