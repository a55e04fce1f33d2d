// Filter::Check with the shipped rules and every band action on, over the
// public mail corpus: no rule fails, every rewritten message keeps its body
// and its stored form, and the decision lines stay in the header. And the
// shipped rules at the default band borders leave wanted mail alone: no
// ham of the corpus in band 5, hardly any in band 3 or higher. Skipped
// without the corpus (scripts/fetch-corpus.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "filter.h"
#include "filter_env.h"
#include "filterconfig.h"
#include "message.h"
#include "messagesource.h"
#include "corpus.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

using hmtest::CorpusFolder;
using hmtest::ToMailText;

// The stored form of a corpus text (CR LF, dot-stuffed, "." line).
std::string Stored(std::string text) {
  if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '.') out += '.';
    out += line + "\r\n";
  }
  return out + ".\r\n";
}

TEST(FilterCorpus, ShippedRulesOnEveryKindOfMail) {
  std::string corpus = CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  FilterEnv env;
  for (auto& e : fs::directory_iterator(std::string(HM_SOURCE_DIR) + "/rules"))
    fs::copy_file(e.path(), env.Rules(e.path().filename()), fs::copy_options::overwrite_existing);
  LoadFilterConfiguration();
  ASSERT_FALSE(RuleScripts.empty());

  std::vector<std::string> files;
  for (const char* group : {"easy-ham-1", "easy-ham-2", "hard-ham-1", "spam-1", "spam-2"})
    for (auto& e : fs::directory_iterator(corpus + "/" + group))
      if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());

  Filter filter;
  std::string spool = env.data + "/state/msg00001.msg";
  int bands[6] = {};
  size_t checked = 0;
  for (size_t i = 0; i < files.size(); i += 4) {
    std::string stored = Stored(hmtest::ReadFile(files[i]));
    hmtest::WriteFile(spool, stored);
    MessageDescriptor d = MakeMessageDescriptor(spool.c_str());
    d.id = static_cast<int32_t>(i);
    MessageFileSource source(spool);
    filter.Check(d, static_cast<int>(stored.size()), source);
    ++checked;
    ++bands[filter.LastBand()];
    std::string out = hmtest::ReadFile(spool);
    SCOPED_TRACE(files[i]);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out.substr(out.size() - 5), "\r\n.\r\n");
    size_t headerEnd = stored.find("\r\n\r\n");
    if (headerEnd == std::string::npos) continue;  // no empty line: the header runs to the "." line
    size_t newEnd = out.find("\r\n\r\n");
    ASSERT_NE(newEnd, std::string::npos);
    EXPECT_EQ(out.substr(newEnd), stored.substr(headerEnd)) << "the body changed";
    std::string header = out.substr(0, newEnd + 2);
    if (!filter.DecisionBlock().empty()) {
      EXPECT_NE(header.find(filter.DecisionBlock()), std::string::npos);
    }
    EXPECT_NE(header.find("\r\nSubject: SPAM - "), std::string::npos);
  }
  EXPECT_GT(checked, 1000u);
  std::string log = env.Log();
  EXPECT_EQ(log.find("failed:"), std::string::npos) << "a shipped rule failed";
  EXPECT_GT(bands[5], 0);
  EXPECT_GT(bands[1], 0);
  filter.MergeArchives(true);
}

// The share of the corpus's ham the shipped rules may put in band 3 or
// higher (where the default actions start to mark mail), in thousandths:
// the goal of the shipped set. Today 8 of the 4,150 ham messages (0.19%:
// 5 newsletters of hard-ham-1, 3 of easy-ham-2) are there;
// bench/confusion.py shows which.
constexpr int kMaxHamPerMilleInBand3 = 5;

TEST(FilterCorpus, ShippedRulesLeaveHamAlone) {
  std::string corpus = CorpusFolder();
  HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
  FilterEnv env;
  for (auto& e : fs::directory_iterator(std::string(HM_SOURCE_DIR) + "/rules"))
    fs::copy_file(e.path(), env.Rules(e.path().filename()), fs::copy_options::overwrite_existing);
  FilterEnv::WithSettings("/", [](CRegistry& key) {
    for (int n = 1; n <= kRatingBandCount; ++n)
      for (const char* what : {"Subject", "Archive", "CollectionEmail"})
        key.SetValue((what + std::to_string(n)).c_str(), false);
  });
  LoadFilterConfiguration();
  ASSERT_FALSE(RuleScripts.empty());
  CEventLog::SetLogging(0);  // a line per rule and message would only slow it down

  Filter filter;
  std::string spool = env.data + "/state/msg00001.msg";
  tw::MakeFolders(env.data + "/state");
  int checked = 0, high = 0;
  std::ostringstream flagged;
  for (const char* group : {"easy-ham-1", "easy-ham-2", "hard-ham-1"}) {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(corpus + "/" + group))
      if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::string stored = Stored(hmtest::ReadFile(file));
      hmtest::WriteFile(spool, stored);
      MessageDescriptor d;  // no fresh id for each message: that is a settings write
      d.envelopeSender = kEnvelopeSender;
      d.envelopeRecipient = kEnvelopeRecipient;
      d.spoolPath = spool.c_str();
      d.id = checked + 1;
      MessageFileSource source(spool);
      filter.Check(d, static_cast<int>(stored.size()), source);
      ++checked;
      int band = filter.LastBand();
      EXPECT_LT(band, 5) << group << "/" << file.filename().string() << " scored " << filter.LastScore() / 10.0
                         << "\n" << filter.DecisionBlock();
      if (band >= 3) {
        ++high;
        flagged << "  " << group << "/" << file.filename().string() << " band " << band << "\n";
      }
    }
  }
  EXPECT_GT(checked, 4000);
  EXPECT_LE(high * 1000, checked * kMaxHamPerMilleInBand3)
      << high << " of " << checked << " ham messages in band 3 or higher:\n"
      << flagged.str();
}

}  // namespace
