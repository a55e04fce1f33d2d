// The proxy's subject tags read from the band templates, and their removal.
#include "subjecttags.h"

#include <algorithm>

#include "platform/textfmt.h"

namespace avwr {

namespace {

constexpr const char* kShippedTags[] = {"SPAM - ", "SPAM? - "};
constexpr std::string_view kSubjectMacro = "%%SUBJECT%%";
constexpr int kBands = 5;

}  // namespace

std::vector<std::string> ProductSubjectTags(eRegKeyType collection) {
  // The shipped tags are always included, even when the key cannot be opened.
  std::vector<std::string> tags(std::begin(kShippedTags), std::end(kShippedTags));
  CRegistry key;
  if (key.OpenKey(collection, "hmpro", "/", false)) {
    for (int band = 1; band <= kBands; ++band) {
      std::string macro;
      // A band without the value is skipped.
      if (!key.QueryValue(tw::StrFormatC("SubjectMacro%d", band).c_str(), macro)) continue;
      const size_t at = macro.find(kSubjectMacro);
      // A template that does not begin before the macro (not found, or found at 0) adds no tag.
      if (at == std::string::npos || at == 0) continue;
      const std::string tag = macro.substr(0, at);
      if (tag.find("%%") == std::string::npos && tag.find_first_not_of(" \t") != std::string::npos)
        tags.push_back(tag);
    }
    key.CloseKey();
  }
  // Longest first, so StripSubjectTags tries a longer tag before any shorter one that could be its
  // prefix. Equal lengths sort alphabetically, which puts repeats side by side for unique.
  std::sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

std::string StripSubjectTags(std::string_view subject, const std::vector<std::string>& tags) {
  // Repeats until no tag matches. Example: "SPAM? - SPAM - Hi" loses "SPAM? - " on one pass and
  // "SPAM - " on the next, leaving "Hi".
  for (bool found = true; found;) {
    found = false;
    for (const std::string& tag : tags) {
      // An empty tag would match every time and never end the loop, so it is skipped.
      if (!tag.empty() && subject.substr(0, tag.size()) == tag) {
        subject.remove_prefix(tag.size());
        found = true;
        break;
      }
    }
  }
  return std::string(subject);
}

}  // namespace avwr
