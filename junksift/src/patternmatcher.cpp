// PatternListMatcher: classifying list entries, building the automaton of
// the plain literals, one pass over a text, and the matcher cache.
#include "patternmatcher.h"

#include <cstring>
#include <deque>
#include <map>

#include "platform/textfmt.h"
#include "twmutex.h"
#include "utilities.h"

namespace {

// Matchers by the list they were built for; each holds its list, so an
// address here is never that of another list. Under ListCacheMutex.
std::map<const PatternList*, std::shared_ptr<const PatternListMatcher>> gMatchers;

}  // namespace

bool PatternListMatcher::PlainLiteral(const std::string& pattern, std::string* literal) {
  if (pattern.size() < 3 || pattern.front() != '*' || pattern.back() != '*') return false;
  for (size_t i = 1; i + 1 < pattern.size(); ++i)
    if (std::strchr("*?[^\\", pattern[i])) return false;
  if (literal) literal->assign(pattern, 1, pattern.size() - 2);
  return true;
}

PatternListMatcher::PatternListMatcher(std::shared_ptr<const PatternList> list) : m_list(std::move(list)) {
  const PatternList& entries = *m_list;
  m_plain.assign(entries.size(), 0);
  std::vector<std::string> literals(entries.size());
  std::array<int, 256> classOfUpper{};
  m_runOf.assign(entries.size(), -1);
  m_negated.assign(entries.size(), 0);
  std::map<std::string, int32_t> runIndex;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PlainLiteral(entries[i], &literals[i])) {
      std::string run = tw::WildcardRequiredRun(entries[i].c_str());
      if (!run.empty()) {
        auto [it, added] = runIndex.emplace(run, static_cast<int32_t>(m_runs.size()));
        if (added) m_runs.push_back(run);
        m_runOf[i] = it->second;
      }
      m_negated[i] = entries[i][0] == '!';
      continue;
    }
    m_plain[i] = 1;
    ++m_plainCount;
  }
  // A list that has a pass over each text anyway finds its runs in it
  // too (key number list size + run number); other lists look for each
  // run on its own, as the wildcard matcher would.
  m_runsInPass = m_plainCount > 0 && !m_runs.empty();
  if (m_runsInPass) literals.insert(literals.end(), m_runs.begin(), m_runs.end());
  for (std::string& literal : literals) {
    if (literal.empty()) continue;
    ++m_keyCount;
    for (char& c : literal) {
      c = tw::UpperC(c);
      unsigned char u = static_cast<unsigned char>(c);
      if (!classOfUpper[u]) classOfUpper[u] = m_classes++;
    }
  }
  m_keys = literals.size();
  for (int b = 0; b < 256; ++b)
    m_class[b] = static_cast<uint8_t>(classOfUpper[static_cast<unsigned char>(tw::UpperC(static_cast<char>(b)))]);
  // The trie of the literals; -1 for a missing edge.
  const int k = m_classes;
  m_next.assign(k, -1);
  m_out.emplace_back();
  for (size_t i = 0; i < literals.size(); ++i) {
    if (literals[i].empty()) continue;
    int32_t s = 0;
    for (char c : literals[i]) {
      int cls = m_class[static_cast<unsigned char>(c)];
      if (m_next[s * k + cls] < 0) {
        m_next[s * k + cls] = static_cast<int32_t>(m_out.size());
        m_next.resize(m_next.size() + k, -1);
        m_out.emplace_back();
      }
      s = m_next[s * k + cls];
    }
    m_out[s].push_back(static_cast<int32_t>(i));
  }
  // Failure links breadth first, turning the trie into a full transition
  // table; each state also reports what its failure state reports.
  std::vector<int32_t> fail(m_out.size(), 0);
  std::deque<int32_t> queue;
  for (int c = 0; c < k; ++c) {
    int32_t& t = m_next[c];
    if (t < 0 || c == 0) {
      t = 0;
    } else {
      fail[t] = 0;
      queue.push_back(t);
    }
  }
  while (!queue.empty()) {
    int32_t s = queue.front();
    queue.pop_front();
    const std::vector<int32_t>& inherited = m_out[fail[s]];
    m_out[s].insert(m_out[s].end(), inherited.begin(), inherited.end());
    for (int c = 0; c < k; ++c) {
      int32_t& t = m_next[s * k + c];
      if (t < 0) {
        t = m_next[fail[s] * k + c];
      } else {
        fail[t] = m_next[fail[s] * k + c];
        queue.push_back(t);
      }
    }
  }
  // The scan works on row offsets (state * classes): the table holds the
  // offset of the next state's row, as -1 - offset when that state reports
  // keys, so that one load per byte tells both.
  for (int32_t& t : m_next) t = m_out[static_cast<size_t>(t)].empty() ? t * k : -1 - t * k;
}

void PatternListMatcher::FindLiterals(const char* text, std::vector<char>& found) const {
  FindKeys(text, found);
  found.resize(m_list->size());
}

void PatternListMatcher::FindKeys(const char* text, std::vector<char>& found) const {
  found.assign(m_keys, 0);
  if (!text || m_plainCount == 0) return;
  size_t left = m_keyCount;  // keys not found yet
  const int k = m_classes;
  const int32_t* next = m_next.data();
  const uint8_t* classOf = m_class.data();
  int32_t row = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const int32_t t = next[row + classOf[*p]];
    if (t >= 0) {
      row = t;
      continue;
    }
    row = -1 - t;
    for (int32_t entry : m_out[static_cast<size_t>(row / k)]) {
      if (found[entry]) continue;
      found[entry] = 1;
      if (--left == 0) return;
    }
  }
}

int PatternListMatcher::Hits(const char* text, bool count, const std::function<bool(const std::string&)>& wildcard,
                             const std::function<void(const std::string&)>& hit) const {
  std::vector<char> found;
  FindKeys(text, found);
  const size_t n = m_list->size();
  // Per run: -1 not looked for yet, else whether the text holds it.
  std::vector<signed char> held(m_runs.size(), -1);
  if (text && m_runsInPass)
    for (size_t r = 0; r < m_runs.size(); ++r) held[r] = found[n + r] ? 1 : 0;
  int hits = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& entry = (*m_list)[i];
    bool matched;
    if (m_plain[i]) {
      matched = found[i] != 0;
    } else if (text && m_runOf[i] >= 0) {
      signed char& h = held[static_cast<size_t>(m_runOf[i])];
      if (h < 0) h = tw::WildcardTextHoldsRun(text, m_runs[static_cast<size_t>(m_runOf[i])]) ? 1 : 0;
      // Without the run the wildcard matcher answers at once.
      matched = h ? wildcard(entry) : m_negated[i] != 0;
    } else {
      matched = wildcard(entry);
    }
    if (!matched) continue;
    if (hit) hit(entry);
    ++hits;
    if (!count) break;
  }
  return hits;
}

std::shared_ptr<const PatternListMatcher> MatcherFor(const std::shared_ptr<const PatternList>& list) {
  if (!list) return nullptr;
  {
    TWLock lock(ListCacheMutex);
    auto it = gMatchers.find(list.get());
    if (it != gMatchers.end()) return it->second;
  }
  auto matcher = std::make_shared<const PatternListMatcher>(list);
  TWLock lock(ListCacheMutex);
  // Lists no longer cached (a reload of the configuration) are held here
  // alone: their matchers go.
  for (auto it = gMatchers.begin(); it != gMatchers.end();)
    it = it->second->ListUseCount() == 1 ? gMatchers.erase(it) : std::next(it);
  return gMatchers.emplace(list.get(), std::move(matcher)).first->second;
}
