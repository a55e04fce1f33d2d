// The filter at work in "hmpro -headless": public corpus mail (spam and
// ham) in a private Dovecot, collected through the proxy by Python's
// poplib with the shipped rules and the program's default bands (band 5
// set to delete on the server). Every message is either delivered (with
// its decision lines and rewritten subject where its band says so) or
// deleted on the server and present in the archive: nothing is lost.
// Skipped without the corpus (scripts/fetch-corpus.sh).
#include <gtest/gtest.h>

#include "corpus.h"

#include <algorithm>
#include <map>

#include "headless_proxy.h"
#include "pop3_fixtures.h"
#include "storedform.h"

namespace fs = std::filesystem;

namespace {

using hmtest::CorpusFolder;
using hmtest::ToMailText;

bool StartsNoCase(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// The message without what the filter may change: its Subject lines and
// the decision lines (with their tab-indented detail lines).
std::string Normalised(const std::string& text) {
  std::string out;
  bool header = true, inDecision = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    std::string line = text.substr(at, end - at);
    at = end;
    if (header) {
      if (line == "\r\n") {
        header = false;
      } else if (StartsNoCase(line, "X-Hollowmere-Pro: ")) {
        inDecision = true;
        continue;
      } else if (inDecision && line[0] == '\t') {
        continue;
      } else {
        inDecision = false;
        if (StartsNoCase(line, "Subject:")) continue;
      }
    }
    out += line;
  }
  return out;
}

// The stored messages of an archive day file, without dot-stuffing.
std::vector<std::string> ArchivedMessages(const std::string& dayFile) {
  std::vector<std::string> out;
  size_t start = 0, at;
  while ((at = tw::FindStoredTerminator(dayFile, start)) != std::string::npos) {
    out.push_back(tw::FromStoredForm(std::string_view(dayFile).substr(start, at + 2 - start)));
    start = at + tw::kStoredTerminator.size();
  }
  return out;
}

class FilterE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string corpus = CorpusFolder();
    HM_REQUIRE(fs::exists(corpus + "/file_list.json"), "corpus not installed: scripts/fetch-corpus.sh");
    const std::pair<const char*, size_t> picks[] = {{"spam-1", 10}, {"spam-2", 25}, {"easy-ham-1", 50}, {"hard-ham-1", 10}};
    for (auto [group, step] : picks) {
      std::vector<std::string> files;
      for (auto& e : fs::directory_iterator(corpus + "/" + group))
        if (e.path().extension() == ".txt") files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (size_t i = 0; i < files.size(); i += step) {
        std::string text;
        if (ToMailText(hmtest::ReadFile(files[i]), text)) originals.push_back(text);
      }
    }
    for (size_t i = 0; i < originals.size(); ++i)
      dovecot.AddMessage(std::to_string(1000000000 + i) + ".M" + std::to_string(i) + "P1.test", originals[i]);
    ASSERT_TRUE(dovecot.Start());

    // The program's own defaults, then the port and a band that deletes.
    proxy.SeedDefaults();
    ASSERT_TRUE(proxy.Set("AllowThrough5", "0"));
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    port = proxy.port();
  }

  void TearDown() override {
    if (!proxy.running()) return;
    EXPECT_EQ(proxy.Stop(), 0);
  }

  int Run(const std::string& program, std::vector<std::string> args, const std::string& out = {}) {
    return proxy.Run(program, std::move(args), out);
  }
  std::string Root() { return proxy.Root(); }
  std::string Log() { return proxy.Log(); }

  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  const hmtest::TempDir& dir = proxy.dir();
  int port = 0;
  std::vector<std::string> originals;
};

TEST_F(FilterE2E, EveryMessageDeliveredOrArchivedAndDeleted) {
  const size_t n = originals.size();
  ASSERT_GT(n, 50u);
  std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
  ASSERT_EQ(Run("/usr/bin/python3", {hmtest::FixturePath("poplib_collect.py"), std::to_string(port), user, dir / "out"}, dir / "printed.txt"),
            0)
      << hmtest::ReadFile(dir / "printed.txt");
  EXPECT_EQ(hmtest::ReadFile(dir / "printed.txt").rfind("+OK", 0), 0u);

  // What the client got: the delivered messages and the report.
  std::vector<std::string> delivered;
  std::string report;
  for (const std::string& name : hmtest::ListDir(dir / "out")) {
    std::string text = hmtest::ReadFile(dir / "out/" + name);
    if (text.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") != std::string::npos)
      report = text;
    else
      delivered.push_back(text);
  }
  // What stays on the server (the client deleted nothing).
  std::vector<std::string> onServer;
  for (const char* sub : {"/mail/alice/new", "/mail/alice/cur"})
    if (fs::is_directory(dovecot.dir() + sub))
      for (auto& e : fs::directory_iterator(dovecot.dir() + sub)) onServer.push_back(hmtest::ReadFile(e.path()));
  // The archive after the confirmed QUIT: day files only.
  std::vector<std::string> archived;
  for (int band = 1; band <= 5; ++band) {
    std::string folder = Root() + "/archive/rating" + std::to_string(band);
    if (!fs::is_directory(folder)) continue;
    for (const std::string& name : hmtest::ListDir(folder)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << folder << "/" << name;
      for (std::string& m : ArchivedMessages(hmtest::ReadFile(folder + "/" + name))) archived.push_back(m);
    }
  }

  std::multiset<std::string> expected, onServerSet(onServer.begin(), onServer.end());
  for (const std::string& o : originals) expected.insert(o);
  size_t deleted = n - onServer.size();
  EXPECT_EQ(delivered.size() + deleted, n);
  EXPECT_EQ(delivered.size(), onServer.size());
  // Nothing was changed on the server.
  for (const std::string& s : onServer) EXPECT_TRUE(expected.count(s)) << s.substr(0, 300);

  std::multiset<std::string> archivedSet;
  for (const std::string& a : archived) archivedSet.insert(Normalised(a));
  std::multiset<std::string> accounted;
  size_t marked = 0;
  for (const std::string& d : delivered) {
    accounted.insert(Normalised(d));
    if (d.find("\r\nX-Hollowmere-Pro: ") != std::string::npos || d.rfind("X-Hollowmere-Pro: ", 0) == 0) {
      ++marked;
      // A band that adds the decision lines rewrites the subject too.
      EXPECT_NE(d.find("\r\nSubject: SPAM"), std::string::npos) << d.substr(0, 600);
    }
  }
  for (const std::string& o : originals) {
    if (onServerSet.count(o)) {
      onServerSet.erase(onServerSet.find(o));
      continue;
    }
    // Deleted on the server: its copy is in the archive.
    std::string key = Normalised(o);
    auto it = archivedSet.find(key);
    EXPECT_NE(it, archivedSet.end()) << "lost: " << o.substr(0, 400);
    if (it != archivedSet.end()) {
      archivedSet.erase(it);
      accounted.insert(key);
    }
  }
  std::multiset<std::string> normalisedOriginals;
  for (const std::string& o : originals) normalisedOriginals.insert(Normalised(o));
  EXPECT_TRUE(accounted == normalisedOriginals) << "every message delivered or archived, once";

  // The corpus holds spam the shipped rules catch at every level.
  EXPECT_GT(deleted, 0u);
  EXPECT_GT(marked, 0u);
  EXPECT_NE(report.find("SPAM - rating"), std::string::npos);
  std::string log = Log();
  EXPECT_NE(log.find("detected spam from"), std::string::npos);
  EXPECT_EQ(log.find("failed:"), std::string::npos) << "a shipped rule failed";
  printf("corpus %zu, delivered %zu (decision lines on %zu), deleted and archived %zu\n", n, delivered.size(), marked,
         deleted);
}

}  // namespace
