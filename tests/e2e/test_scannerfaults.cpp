// The scanner process failing in the middle of a real collection: hmpro
// -headless between a private Dovecot and Python's poplib, with the
// program's own defaults, while the test kills the scanner (SIGKILL,
// SIGSEGV) or stops it (SIGSTOP, so it never answers) with a scan request
// waiting in its channel. Every message arrives, none with the virus, the
// part under scan is withheld with the precaution's notice, the log says
// what happened, and a new scanner, forked from the engine process that
// holds the loaded engine, goes on finding viruses.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sstream>

#include "headless_proxy.h"
#include "mime64.h"
#include "platform/process.h"
#include "pop3_fixtures.h"
#include "signaturefiles.h"

namespace {

constexpr int kMessages = 12;

std::string Base64(const std::string& data) {
  std::string out(((data.size() + 2) / 3) * 4 + 1, '\0');
  MimeEncodeStr(data.data(), out.data(), static_cast<int>(data.size()));
  out.resize(out.size() - 1);
  return out;
}

// The attachment of message i: EICAR in every third.
std::string Data(int i) {
  return i % 3 == 0 ? EicarTestFile() : "Minutes of meeting " + std::to_string(i) + "\r\n";
}

std::string Message(int i) {
  const std::string data = Data(i);
  return "From: Alice Example <alice@example.org>\r\nTo: Bob Example <bob@example.net>\r\n"
         "Date: Tue, 05 Mar 2024 10:00:00 +0000\r\nMessage-Id: <" +
         std::to_string(i) + "@example.org>\r\nSubject: Part " + std::to_string(i) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
         "--sep\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe file.\r\n"
         "--sep\r\nContent-Type: application/octet-stream; name=\"part" +
         std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(data) +
         "\r\n--sep--\r\n";
}

// The id of the last scanner process the log says was started, 0 if none.
int LoadedScanner(const std::string& log) {
  static const std::regex loaded("virus: Scanner process ([0-9]+) started");
  int pid = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), loaded); it != std::sregex_iterator(); ++it)
    pid = std::stoi((*it)[1]);
  return pid;
}

bool Stopped(int pid) {
  std::istringstream status(hmtest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "State:") == 0) return line.find('T') != std::string::npos;
  return false;
}

// Whether a request waits unanswered in the channel of scanner pid: the
// receive queue (ss, from iproute2) of one of its sockets is not empty.
// (A scanner stopped just after its fork may still hold its channel apart
// from its standard input.)
bool RequestWaiting(int pid) {
  std::vector<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : hmtest::ListDir(fds)) {
    char target[64] = {};
    if (readlink((fds + "/" + fd).c_str(), target, sizeof target - 1) <= 0) continue;
    std::smatch m;
    std::string link = target;
    if (std::regex_match(link, m, std::regex("socket:\\[([0-9]+)\\]"))) inodes.push_back(m[1]);
  }
  if (inodes.empty()) return false;
  hmtest::TempDir dir;
  tw::ChildProcess ss;
  if (!ss.Start("/usr/bin/ss", {"ss", "-x", "-a", "-n"}, {}, dir / "ss.txt") || ss.Wait(10000) != 0) return false;
  std::istringstream lines(hmtest::ReadFile(dir / "ss.txt"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string netid, state, recvQ, sendQ, local, localPort;
    if (!(fields >> netid >> state >> recvQ >> sendQ >> local >> localPort)) continue;
    if (std::find(inodes.begin(), inodes.end(), localPort) != inodes.end() && recvQ != "0") return true;
  }
  return false;
}

struct Fault {
  const char* what;
  int signal;         // sent to the stopped scanner; 0: left stopped
  int error;          // the precaution's internal error
  const char* line;   // in the log
};

class ScannerFaultE2E : public ::testing::TestWithParam<Fault> {};

TEST_P(ScannerFaultE2E, TheCollectionGoesOnAndNothingIsLost) {
  HM_REQUIRE(access("/usr/bin/ss", X_OK) == 0, "iproute2 (ss)");
  const Fault& fault = GetParam();
  hmtest::DovecotServer dovecot;
  hmtest::HeadlessProxy proxy;
  for (int i = 1; i <= kMessages; ++i)
    dovecot.AddMessage("10000000" + std::to_string(10 + i) + ".M" + std::to_string(i) + "P1.test", Message(i));
  ASSERT_TRUE(dovecot.Start());
  proxy.SeedDefaults();
  // In the sanitizer build a SIGSEGV stays the signal's, as in the shipped
  // build, not the sanitizer's report and exit (the scanner inherits the
  // sanitizer's options through hmpro).
  const char* asan = getenv("ASAN_OPTIONS");
  hmtest::ScopedEnv segv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":handle_segv=0").c_str());
  // A short bound when the scanner is left stopped, so its hang costs 2 s;
  // otherwise the shipped one, so a scanner killed in its place is never
  // taken for a hung one.
  if (!fault.signal) proxy.AddEnv("HOLLOWMERE_SCAN_BOUND_MS=2000");
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  int scanner = 0;
  ASSERT_TRUE(hmtest::WaitUntil([&] { return (scanner = LoadedScanner(proxy.Log())) > 0; }, 60000)) << proxy.Log();
  ASSERT_EQ(kill(scanner, SIGSTOP), 0);
  ASSERT_TRUE(hmtest::WaitUntil([&] { return Stopped(scanner); }));

  const hmtest::TempDir& dir = proxy.dir();
  const std::string user = "alice@127.0.0.1:" + std::to_string(dovecot.port());
  tw::ChildProcess client;
  ASSERT_TRUE(proxy.Launch(client, "/usr/bin/python3",
                           {hmtest::FixturePath("poplib_collect.py"), std::to_string(proxy.port()), user, dir / "out"},
                           dir / "printed.txt"));
  if (fault.signal) {
    // The collection has reached a scan: its request waits for the
    // scanner.
    ASSERT_TRUE(hmtest::WaitUntil([&] { return RequestWaiting(scanner); }, 60000)) << proxy.Log();
    kill(scanner, fault.signal);
    kill(scanner, SIGCONT);
  }
  EXPECT_EQ(client.Wait(300000), 0) << hmtest::ReadFile(dir / "printed.txt");

  std::vector<std::string> got;
  for (const std::string& name : hmtest::ListDir(dir / "out")) {
    std::string text = hmtest::ReadFile(dir / "out/" + name);
    if (text.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") == std::string::npos) got.push_back(text);
  }
  const std::string log = proxy.Log();
  ASSERT_EQ(got.size(), static_cast<size_t>(kMessages)) << log;
  const std::string virus = Base64(EicarTestFile()).substr(0, 40);
  const std::string precaution = "has been quarantined as a precaution due to internal error " +
                                 std::to_string(fault.error) + " during scanning.";
  int withheld = 0, found = 0;
  for (int i = 1; i <= kMessages; ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    const std::string& text = got[i - 1];
    EXPECT_EQ(text.find(virus), std::string::npos) << "the virus was delivered";
    EXPECT_NE(text.find("Part " + std::to_string(i) + "\r\n"), std::string::npos) << "out of order";
    if (text.find(precaution) != std::string::npos) ++withheld;
    else if (text.find("\tProject.Test.EICAR\r\n") != std::string::npos) ++found;
    else if (i % 3 != 0) EXPECT_NE(text.find(Base64(Data(i))), std::string::npos) << "a clean part changed";
    else ADD_FAILURE() << "the virus is neither found nor its part withheld:\n" << text;
  }
  EXPECT_LE(withheld, 1) << "one scan was lost, no more";
  EXPECT_GE(found, kMessages / 3 - 1) << "the new scanner finds viruses";
  EXPECT_NE(log.find("virus: The scanner process " + std::to_string(scanner) + " " + fault.line), std::string::npos)
      << log;
  const int next = LoadedScanner(log);
  EXPECT_NE(next, scanner) << "started again";
  EXPECT_NE(next, 0);
  EXPECT_EQ(proxy.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScannerFaultE2E,
    ::testing::Values(Fault{"SIGKILL", SIGKILL, ECONNRESET, "ended with signal 9 (SIGKILL) while it scanned"},
                      Fault{"SIGSEGV", SIGSEGV, ECONNRESET, "ended with signal 11 (SIGSEGV) while it scanned"},
                      Fault{"SIGSTOP", 0, ETIMEDOUT, "did not answer within 2 s while it scanned"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.what); });

}  // namespace
