// The tags the proxy itself puts before a subject ("SPAM - ", "SPAM? - "
// and the text each band's subject template adds before the subject),
// and a subject with them taken off: what a message's sender wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace avwr {

// The tags of the shipped templates, and the text before "%%SUBJECT%%" in
// each band's "SubjectMacro%d" of key "hmpro" in collection (a template
// whose text before it holds another macro gives none: that text differs
// from message to message; nor does one of blanks only), longest first,
// without repeats.
std::vector<std::string> ProductSubjectTags(eRegKeyType collection);

// subject without the tags at its start, taken off as long as one is
// there (a message tagged on two passes carries two).
std::string StripSubjectTags(std::string_view subject, const std::vector<std::string>& tags);

}  // namespace avwr
