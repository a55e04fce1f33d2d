// The peak memory of one check of a single big message: the shipped
// settings (default.dat beside the programs, rules folder, band actions),
// "MaxSpamSize" raised so that the rules read the message, one generated
// message of about --size-mb checked by Filter::Check.
//   bigmessage_probe [--kind attachment|text|html] [--size-mb N] [--no-scan] [--runs N] [--here]
// Each run is a child process of its own (VmHWM is per process); --here
// makes one run in this process (for heaptrack, which follows no fork). Prints
// per run the peak before the check (rules, lists and engine loaded), the
// peak after it, their difference and the verdict (band, score, the rules
// that said spam), then the medians. HM_BENCH_ROOT puts the data root on
// another file system (else /tmp).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "appvalues.h"
#include "benchsupport.h"
#include "eventlog.h"
#include "filter.h"
#include "filterconfig.h"
#include "message.h"
#include "messagesource.h"
#include "platform/fsops.h"
#include "platform/paths.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { Attachment, Text, Html };

struct Options {
  Kind kind = Kind::Attachment;
  size_t sizeMb = 70;
  bool scan = true;
  int runs = 3;
  bool here = false;
};

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Text lines of ordinary words, with three marks of bulk mail the shipped
// body rules look for ("Click here", "Removal notice", one of the "Spam
// message phrases": 6.5, band 4), so the check runs every rule, the virus
// scan included, and then the band actions.
const char* const kWords[] = {"the",   "meeting", "report",  "quarter", "numbers", "please", "review",
                              "attached", "thanks", "regards", "project", "schedule", "update", "team"};

std::string TextLines(size_t bytes, bool html) {
  std::string out;
  out.reserve(bytes + 128);
  out += html ? "<html><body><p>Click here for the offer.</p>\r\n" : "Click here for the offer.\r\n";
  out += "Act now. To be removed from our list, reply.\r\n";
  std::mt19937 rng(7);
  std::string line;
  while (out.size() < bytes) {
    line.clear();
    if (html) line += "<p>";
    while (line.size() < 70) {
      line += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      line += ' ';
    }
    if (html) line += "</p>";
    line += "\r\n";
    out += line;
  }
  if (html) out += "</body></html>\r\n";
  return out;
}

std::string Base64Lines(size_t rawBytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(11);
  std::string out;
  out.reserve(rawBytes / 57 * 78 + 80);
  std::string line;
  for (size_t done = 0; done < rawBytes; done += 57) {
    line.clear();
    for (int i = 0; i < 76; ++i) line += kAlphabet[rng() % 64];
    line += "\r\n";
    out += line;
  }
  return out;
}

// The stored form: CR LF lines (none starts with "."), ended by ".".
std::string BigMessage(const Options& o) {
  const size_t target = o.sizeMb * 1024 * 1024;
  std::string m =
      "Return-Path: <offers@example.net>\r\n"
      "Received: from mail.example.net (mail.example.net [192.0.2.7]) by mx.example.org; Mon, 14 Dec 2026 "
      "10:20:30 +0000\r\n"
      "From: Offers <offers@example.net>\r\n"
      "To: Reader <reader@example.org>\r\n"
      "Subject: The quarterly figures\r\n"
      "Date: Mon, 14 Dec 2026 10:20:30 +0000\r\n"
      "Message-Id: <big.1@example.net>\r\n"
      "MIME-Version: 1.0\r\n";
  switch (o.kind) {
    case Kind::Attachment:
      m += "Content-Type: multipart/mixed; boundary=\"=_big_\"\r\n\r\n";
      m += "This is a multi-part message in MIME format.\r\n\r\n--=_big_\r\n";
      m += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
      m += TextLines(4096, false);
      m += "\r\n--=_big_\r\n";
      m += "Content-Type: application/octet-stream; name=\"figures.bin\"\r\n";
      m += "Content-Transfer-Encoding: base64\r\n";
      m += "Content-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n";
      m += Base64Lines((target - m.size()) / 78 * 57);
      m += "\r\n--=_big_--\r\n";
      break;
    case Kind::Text:
      m += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
      m += TextLines(target - m.size(), false);
      break;
    case Kind::Html:
      m += "Content-Type: text/html; charset=us-ascii\r\n\r\n";
      m += TextLines(target - m.size(), true);
      break;
  }
  m += ".\r\n";
  return m;
}

// The names of the rules that said spam, from the decision block.
std::string SpamRules(const std::string& block) {
  static const std::string kStart = "X-Hollowmere-Pro: Rule '", kEnd = "' detected spam";
  std::string names;
  for (size_t at = block.find(kStart); at != std::string::npos; at = block.find(kStart, at + 1)) {
    size_t begin = at + kStart.size(), end = block.find(kEnd, begin);
    if (end == std::string::npos) continue;
    names += (names.empty() ? "" : "|") + block.substr(begin, end - begin);
  }
  return names;
}

// One run, in a process of its own: prints "before after band score rules".
int RunOnce(const Options& o, const std::string& root, const std::string& made) {
  setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (root + "/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (root + "/global").c_str(), 1);
  DataRoot = root + "/data";
  ProgramFolder = tw::ProgramFolder();
  SettingsCollection = regUser;
  tw::MakeFolders(DataRoot + "/state");
  // The shipped settings, as a new user's hmpro starts from them.
  std::string hive = root + "/xdg/Tarnwick Ltd/config";
  tw::MakeFolders(hive);
  std::string shipped;
  if (!tw::ReadFileContents(ProgramFolder + "/default.dat", shipped) ||
      !tw::ReplaceFileContents(hive + "/hmpro_usr.dat", shipped)) {
    fprintf(stderr, "bigmessage_probe: no default.dat beside the programs\n");
    return 1;
  }
  {
    CRegistry key;
    if (key.CreateKey(regUser, "hmpro", "/", true)) {
      key.SetValue("MaxSpamSize", static_cast<int>(o.sizeMb + 10) * 1024);
      key.CloseKey();
    }
    if (!o.scan && key.CreateKey(regUser, "hmpro", "/antivirus", true)) {
      key.SetValue("Scan", 0);
      key.CloseKey();
    }
  }
  CEventLog::SetLogging(LogMaskForSetting(1));
  CEventLog::Initialize((DataRoot + "/log").c_str(), "hmpro", "hm");
  StartFilterEngine();
  PrepareDataFolder();
  if (RuleScripts.empty()) {
    fprintf(stderr, "bigmessage_probe: no shipped rules beside the programs\n");
    return 1;
  }
  const std::string spool = DataRoot + "/state/msg00001.msg";
  std::error_code ec;
  fs::copy_file(made, spool, ec);
  if (ec) return 1;
  const int size = static_cast<int>(fs::file_size(spool, ec));
  // The engine is loaded before the peak is taken: a check of a small
  // message first.
  const std::string small = DataRoot + "/state/msg00002.msg";
  tw::ReplaceFileContents(small,
                          "From: a@example.net\r\nSubject: hello\r\nDate: Mon, 14 Dec 2026 10:20:30 +0000\r\n"
                          "Message-Id: <s.1@example.net>\r\n\r\nhello\r\n.\r\n");
  Filter filter;
  {
    MessageDescriptor d = MakeMessageDescriptor(small.c_str());
    MessageFileSource source(small);
    filter.Check(d, 100, source);
  }
  const long before = PeakKb();
  MessageDescriptor d = MakeMessageDescriptor(spool.c_str());
  MessageFileSource source(spool);
  filter.Check(d, size, source);
  const long after = PeakKb();
  printf("%ld %ld %d %d %d %s\n", before, after, filter.LastBand(), filter.LastScore(), size,
         SpamRules(filter.DecisionBlock()).c_str());
  fflush(stdout);
  ReleaseFilterConfiguration();
  return 0;
}

long Median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-scan") {
      o.scan = false;
    } else if (a == "--here") {
      o.here = true;
    } else if (a == "--size-mb" && i + 1 < argc) {
      o.sizeMb = strtoul(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, atoi(argv[++i]));
    } else if (a == "--kind" && i + 1 < argc) {
      std::string k = argv[++i];
      o.kind = k == "text" ? Kind::Text : k == "html" ? Kind::Html : Kind::Attachment;
    } else {
      fprintf(stderr, "usage: %s [--kind attachment|text|html] [--size-mb N] [--no-scan] [--runs N] [--here]\n", argv[0]);
      return 2;
    }
  }
  const char* base = getenv("HM_BENCH_ROOT");
  const std::string parent = base && *base ? base : "/tmp";
  printf("message: %s, about %zu MB; virus scan %s; shipped settings with \"MaxSpamSize\" %zu KB; data root on %s\n",
         o.kind == Kind::Attachment ? "text part + base64 attachment" : o.kind == Kind::Text ? "one text body" : "one HTML body",
         o.sizeMb, o.scan ? "on (engine mode 0)" : "off", (o.sizeMb + 10) * 1024, hmbench::FileSystemOf(parent).c_str());
  fflush(stdout);
  // The message is made here, once; each run's process only reads it.
  std::string madeFolder = parent + "/hmbench-bigmsg-XXXXXX";
  if (!mkdtemp(madeFolder.data())) return 1;
  const std::string made = madeFolder + "/message";
  if (!tw::ReplaceFileContents(made, BigMessage(o))) return 1;
  if (o.here) {
    std::string tmpl = parent + "/hmbench-big-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    int result = RunOnce(o, tmpl, made);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    fs::remove_all(madeFolder, ec);
    return result;
  }
  std::vector<long> befores, afters, grown;
  for (int r = 0; r < o.runs; ++r) {
    std::string tmpl = parent + "/hmbench-big-XXXXXX";
    if (!mkdtemp(tmpl.data())) return 1;
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      dup2(fds[1], 1);
      _exit(RunOnce(o, tmpl, made));
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    long before = 0, after = 0;
    int band = 0, score = 0, size = 0;
    int used = 0;
    if (sscanf(out.c_str(), "%ld %ld %d %d %d %n", &before, &after, &band, &score, &size, &used) < 5) {
      fprintf(stderr, "run %d failed: %s\n", r + 1, out.c_str());
      return 1;
    }
    printf("run %d: message %d bytes; VmHWM before the check %ld kB, after %ld kB (+%ld kB); band %d, score %.1f, "
           "spam rules %s",
           r + 1, size, before, after, after - before, band, score / 10.0, out.substr(static_cast<size_t>(used)).c_str());
    fflush(stdout);
    befores.push_back(before);
    afters.push_back(after);
    grown.push_back(after - before);
  }
  std::error_code ec;
  fs::remove_all(madeFolder, ec);
  printf("median: VmHWM before %ld kB, after %ld kB, growth %ld kB\n", Median(befores), Median(afters),
         Median(grown));
  return 0;
}
