// Shared test helpers: scratch folders, environment overrides, the
// paths of helper programs and fixtures, free ports and waiting.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hmtest {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Sets (or with null, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

// Absolute path of a program built into the build's bin folder.
std::string BinPath(const std::string& name);
// Absolute path of a file under tests/fixtures.
std::string FixturePath(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Lines of a file split at "\n" (each keeps a trailing "\r" if present).
std::vector<std::string> ReadLines(const std::string& path);
// Every file of a folder, in name order, joined (a log folder's days).
std::string ReadFolderFiles(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// A loopback port that was free a moment ago, below the range the kernel
// takes the local ports of outgoing connections from; never the same twice
// in one process.
int FreeLoopbackPort();
// Asks cond every 10 ms until it holds or ms have passed; its last answer.
bool WaitUntil(const std::function<bool()>& cond, int ms = 10000);

// True when the tests run in CI (the variable CI is set and not empty).
bool InCI();

}  // namespace hmtest

// A tool or data set a test needs and does not find: the test is skipped
// on a developer's machine, and fails in CI, where a missing install step
// must not pass as green. Use in a test body or SetUp.
#define HM_REQUIRE(condition, what)                                 \
  do {                                                              \
    if (!(condition)) {                                             \
      if (::hmtest::InCI()) FAIL() << "missing in CI: " << (what);  \
      GTEST_SKIP() << "missing: " << (what);                        \
    }                                                               \
  } while (0)
