// The archive viewer's models on a generated archive, for
// bench/archiveview_bench.py:
//   archiveview_probe generate DIR COUNT DAYS   a band folder of COUNT
//       messages in DAYS day files (DIR/band), the same messages as one
//       mbox (DIR/all.mbox), and a day file of about 50 MB (DIR/big.txt)
//   archiveview_probe list DIR      the tree and the band's list, each sort
//   archiveview_probe delete FILE   one message from the middle of a day file
//   archiveview_probe move DIR COUNT   COUNT messages of the band, in a
//       row of its list sorted by date (as a user selects them), moved to
//       the pending queue DIR/pending
//   archiveview_probe idle DIR SECONDS   the band listed, then its change
//       check every 50 ms (the main window's timer) for SECONDS: the CPU
//       the process spends meanwhile, in per cent of one core, beside the
//       same wake-ups without the check
// Prints one line "key=value ..." with seconds, rows and memory (kB).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "archivefilemessagesource.h"
#include "benchsupport.h"
#include "archivelocation.h"
#include "copymessages.h"
#include "foldermessagesource.h"
#include "areatree.h"
#include "messagelistmodel.h"

using namespace avwr;
using hmbench::Seconds;
using hmbench::StatusKb;

namespace {

const char* kWords[] = {"offer", "free", "cheap", "meeting", "invoice", "account", "winner", "update",
                        "urgent", "price", "deal", "report", "friend", "hello", "order", "notice"};

// A stored message of about 1.5 to 3 KB: a spam's usual header block and a
// body of text lines.
std::string Message(std::mt19937& rnd, int n, int day) {
  auto word = [&] { return std::string(kWords[rnd() % 16]); };
  std::string m;
  m += "Return-Path: <bounce" + std::to_string(n) + "@mailer" + std::to_string(rnd() % 500) + ".example>\r\n";
  m += "Received: from mx" + std::to_string(rnd() % 90) + ".example (mx.example [192.0.2." +
       std::to_string(rnd() % 250) + "])\r\n\tby pop.example.org with ESMTP id " + std::to_string(rnd()) + "\r\n";
  m += "From: \"" + word() + " " + word() + "\" <sender" + std::to_string(rnd() % 20000) + "@" + word() + ".example>\r\n";
  m += "To: user" + std::to_string(rnd() % 50) + "@example.org\r\n";
  m += "Subject: " + word() + " " + word() + " " + word() + " " + std::to_string(n) + "\r\n";
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[80];
  std::snprintf(date, sizeof date, "Date: Mon, %02d %s 2026 %02d:%02d:%02d +0000\r\n", 1 + day % 28,
                kMonths[day / 28 % 12], static_cast<int>(rnd() % 24), static_cast<int>(rnd() % 60),
                static_cast<int>(rnd() % 60));
  m += date;
  m += "Message-ID: <" + std::to_string(rnd()) + "." + std::to_string(n) + "@mailer.example>\r\n";
  m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n";
  m += "X-Mailer: Mass Mailer " + std::to_string(rnd() % 9) + ".0\r\n\r\n";
  const int lines = 15 + static_cast<int>(rnd() % 30);
  for (int i = 0; i < lines; ++i) {
    std::string line;
    while (line.size() < 60) line += word() + " ";
    m += line + "\r\n";
  }
  m += ".\r\n";
  return m;
}

// The message as an mbox entry: a "From " line, LF line ends, the "."
// line dropped, dot-stuffing undone, body "From " lines quoted.
std::string MboxEntry(const std::string& stored) {
  std::string out = "From sender@example Mon Jan  1 00:00:00 2026\n";
  size_t at = 0;
  while (at < stored.size()) {
    size_t end = stored.find("\r\n", at);
    std::string line = stored.substr(at, end - at);
    at = end + 2;
    if (line == ".") break;
    if (line.rfind("..", 0) == 0) line.erase(0, 1);
    if (line.rfind("From ", 0) == 0) line = ">" + line;
    out += line + "\n";
  }
  return out + "\n";
}

int Generate(const std::string& dir, int count, int days) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/band");
  std::mt19937 rnd(7);
  std::ofstream mbox(dir + "/all.mbox", std::ios::binary);
  const int perDay = (count + days - 1) / days;
  int n = 0;
  for (int day = 0; day < days && n < count; ++day) {
    // One file a calendar day, counting back from 31 December 2026.
    struct tm date {};
    date.tm_year = 126;
    date.tm_mon = 11;
    date.tm_mday = 31 - day;
    date.tm_hour = 12;
    timegm(&date);
    char name[32];
    std::snprintf(name, sizeof name, "/band/jq%02d%02d%02d.txt", date.tm_year % 100, date.tm_mon + 1, date.tm_mday);
    std::ofstream out(dir + name, std::ios::binary | std::ios::app);
    for (int i = 0; i < perDay && n < count; ++i, ++n) {
      std::string m = Message(rnd, n, day);
      out << m;
      mbox << MboxEntry(m);
    }
  }
  std::ofstream big(dir + "/big.txt", std::ios::binary);
  size_t bytes = 0;
  for (int i = 0; bytes < 50u * 1024 * 1024; ++i) {
    std::string m = Message(rnd, i, 0);
    big << m;
    bytes += m.size();
  }
  std::printf("messages=%d days=%d big_bytes=%zu\n", n, days, bytes);
  return 0;
}

int List(const std::string& dir) {
  // The settings the tree reads, as the proxy writes them.
  setenv("XDG_DATA_HOME", (dir + "/settings").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (dir + "/settings/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (dir + "/settings/global").c_str(), 1);
  RegisterArchiveLocation(regUser, "/Locations/Hollowmere Pro/Rating Band 5", "Rating Band 5", (dir + "/band").c_str(),
                          6);
  const long idleKb = StatusKb("VmRSS:");
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<AreaNode> root = LoadAreaTree(regUser, dir);
  const double treeSeconds = Seconds(start);
  AreaNode* band = nullptr;
  for (auto& group : root->children)
    for (auto& node : group->children)
      if (node->label == "Rating Band 5") band = node.get();
  if (!band) {
    std::fprintf(stderr, "no band node\n");
    return 1;
  }
  MessageListModel list;
  start = std::chrono::steady_clock::now();
  list.Refresh(band->source.get());
  const double listSeconds = Seconds(start);
  const long listedKb = StatusKb("VmRSS:");
  double sortWorst = 0;
  std::string sorts;
  for (int column : {0, 1, 2, 3, 3}) {
    start = std::chrono::steady_clock::now();
    list.ColumnClick(column);
    const double s = Seconds(start);
    sortWorst = std::max(sortWorst, s);
    sorts += std::to_string(s).substr(0, 6) + ",";
  }
  const size_t rows = list.rows();
  std::printf(
      "tree_s=%.4f list_s=%.4f tree_list_s=%.4f rows=%zu sort_worst_s=%.4f sorts=%s idle_kb=%ld listed_kb=%ld "
      "bytes_per_row=%.1f model_bytes_per_row=%.1f day_nodes=%zu\n",
      treeSeconds, listSeconds, treeSeconds + listSeconds, rows, sortWorst, sorts.c_str(), idleKb, listedKb,
      rows ? (listedKb - idleKb) * 1024.0 / rows : 0.0,
      rows ? static_cast<double>(band->source->Table().MemoryBytes() + list.MemoryBytes()) / rows : 0.0,
      band->children.size());
  return 0;
}

double CpuSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int Idle(const std::string& dir, double seconds) {
  setenv("XDG_DATA_HOME", (dir + "/settings").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (dir + "/settings/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (dir + "/settings/global").c_str(), 1);
  RegisterArchiveLocation(regUser, "/Locations/Hollowmere Pro/Rating Band 5", "Rating Band 5", (dir + "/band").c_str(),
                          6);
  std::unique_ptr<AreaNode> root = LoadAreaTree(regUser, dir);
  AreaNode* band = nullptr;
  for (auto& group : root->children)
    for (auto& node : group->children)
      if (node->label == "Rating Band 5") band = node.get();
  if (!band) return 1;
  MessageListModel list;
  list.Refresh(band->source.get());
  // The same wake-ups without the check first: what a 50 ms timer costs
  // this machine on its own.
  double cpu0 = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  while (Seconds(start) < seconds) ::usleep(50 * 1000);
  const double basePct = 100.0 * (CpuSeconds() - cpu0) / Seconds(start);
  cpu0 = CpuSeconds();
  start = std::chrono::steady_clock::now();
  int checks = 0, refreshes = 0;
  while (Seconds(start) < seconds) {
    ::usleep(50 * 1000);
    ++checks;
    if (list.CheckForChanges()) ++refreshes;
  }
  const double wall = Seconds(start);
  std::printf("idle_cpu_pct=%.3f timer_only_cpu_pct=%.3f checks=%d refreshes=%d rows=%zu\n",
              100.0 * (CpuSeconds() - cpu0) / wall, basePct, checks, refreshes, list.rows());
  return 0;
}

int Move(const std::string& dir, int count) {
  setenv("XDG_DATA_HOME", (dir + "/settings").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (dir + "/settings/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (dir + "/settings/global").c_str(), 1);
  std::filesystem::create_directories(dir + "/pending");
  ArchiveFileMessageSource band(dir + "/band", "jq*.txt");
  FolderMessageSource pending(dir + "/pending", "*.msg", "msg%05x.msg");
  MessageListModel list;
  list.SetSortOrder(3);
  list.Refresh(&band);
  const size_t first = list.rows() / 2;
  for (size_t r = first; r < first + static_cast<size_t>(count) && r < list.rows(); ++r) list.Select(r, true);
  std::vector<ListedMessage> messages = list.SelectedMessages();
  size_t files = 0;
  {
    std::vector<std::string> names;
    for (const ListedMessage& m : messages) names.push_back(m.file);
    std::sort(names.begin(), names.end());
    files = static_cast<size_t>(std::unique(names.begin(), names.end()) - names.begin());
  }
  const auto start = std::chrono::steady_clock::now();
  CopyOutcome out = CopyMessagesTo(pending, band, messages, TransferMode::Move);
  std::printf("move_s=%.4f moved=%d deleted=%d failed=%d day_files=%zu\n", Seconds(start), out.copied, out.deleted,
              out.failed, files);
  return out.copied == count && out.deleted == count ? 0 : 1;
}

int Delete(const std::string& file) {
  ArchiveFileMessageSource day(file);
  day.Open();
  const int count = day.Count();
  auto middle = day.GetMessage(count / 2);
  if (!middle) return 1;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = day.Delete(*middle);
  std::printf("delete_s=%.4f ok=%d messages=%d bytes=%llu\n", Seconds(start), ok ? 1 : 0, count,
              static_cast<unsigned long long>(std::filesystem::file_size(file)));
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "generate") == 0) return Generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc >= 3 && std::strcmp(argv[1], "list") == 0) return List(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "delete") == 0) return Delete(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "move") == 0) return Move(argv[2], std::atoi(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "idle") == 0) return Idle(argv[2], std::atof(argv[3]));
  std::fprintf(stderr, "usage: %s generate DIR COUNT DAYS | list DIR | delete FILE | move DIR COUNT | idle DIR SECONDS\n", argv[0]);
  return 2;
}
