// An installed copy: "cmake --install" into a scratch prefix gives a program
// folder that runs on its own (libraries, default.dat, help, rules and
// signatures beside the programs), links in <prefix>/bin and a desktop
// entry; the installed hmpro seeds a new user's settings and serves a
// collection from a private Dovecot. A shared install owned by root serves
// ordinary users, two at once, as a per-user one does; what the install
// wrote is listed in its manifest, and removing that leaves nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "headless_proxy.h"
#include "platform/fsops.h"
#include "pop3_fixtures.h"
#include "storedform.h"

namespace fs = std::filesystem;
using hmtest::Pop3Client;

namespace {

const std::string kGood =
    "From: a@example.test\r\nTo: alice@example.test\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <1@example.test>\r\nSubject: installed\r\n\r\nhello\r\n";
// Without Date and Message-ID: the shipped rules rate it as spam.
const std::string kBare = "From: b@example.test\r\nSubject: bare\r\n\r\nhello\r\n";

// Installs run one at a time: each writes the build's install_manifest.txt.
class InstallLock {
 public:
  InstallLock() : m_fd(::open(fs::path(HM_BIN_DIR).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd.valid()) ::flock(m_fd.get(), LOCK_EX);
  }

 private:
  tw::UniqueFd m_fd;
};

TEST(Install, AnInstalledCopyRunsFromItsOwnFolderAndServesACollection) {
  hmtest::TempDir prefix;
  hmtest::HeadlessProxy proxy;
  const std::string build = fs::path(HM_BIN_DIR).parent_path();
  {
    InstallLock one;
    ASSERT_EQ(proxy.Run("/usr/bin/cmake", {"--install", build, "--prefix", prefix.path()}, proxy.dir() / "install.txt"),
              0)
        << hmtest::ReadFile(proxy.dir() / "install.txt");
  }

  const std::string folder = prefix / "lib/hollowmere-pro";
  for (const char* file : {"hmpro", "twreg", "sweep", "hmscan", "libtwcommon.so", "libhmpro_core.so", "libhmpro_store.so",
                           "default.dat", "help/hmpro.hhp", "signatures/project.hdb", "resources/128.png"})
    EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
  EXPECT_FALSE(hmtest::ListDir(folder + "/rules").empty()) << "the shipped rules";
  // Every program the build made for a user is installed and linked.
  for (const char* program : {"hmpro", "firstrun", "twlogvwr", "hmpavwr", "twreg"}) {
    if (!fs::exists(hmtest::BinPath(program))) continue;
    EXPECT_TRUE(fs::is_symlink(prefix / (std::string("bin/") + program))) << program;
    EXPECT_EQ(fs::canonical(prefix / (std::string("bin/") + program)), fs::canonical(folder + "/" + program));
  }
  std::string desktop = hmtest::ReadFile(prefix / "share/applications/hollowmere-pro.desktop");
  EXPECT_NE(desktop.find("Exec=" + folder + "/hmpro\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("Icon=hollowmere-pro\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/48x48/apps/hollowmere-pro.png"));
  EXPECT_EQ(proxy.Run("/usr/bin/desktop-file-validate", {prefix / "share/applications/hollowmere-pro.desktop"},
                      proxy.dir() / "validate.txt"),
            0)
      << hmtest::ReadFile(proxy.dir() / "validate.txt");

  // The build folder is not needed: the installed program finds its
  // libraries beside itself (ldd names none of the build's).
  ASSERT_EQ(proxy.Run("/usr/bin/ldd", {folder + "/hmpro"}, proxy.dir() / "ldd.txt"), 0);
  std::string ldd = hmtest::ReadFile(proxy.dir() / "ldd.txt");
  EXPECT_NE(ldd.find(folder + "/libhmpro_core.so"), std::string::npos) << ldd;
  EXPECT_EQ(ldd.find(HM_BIN_DIR), std::string::npos) << ldd;

  // Started through its link, its first start seeds a new user's settings
  // from the installed default.dat.
  const std::string settings = proxy.dir() / "data/Tarnwick Ltd/config/hmpro_usr.dat";
  {
    tw::ChildProcess first;
    ASSERT_TRUE(proxy.Launch(first, prefix / "bin/hmpro", {"-headless"}, proxy.dir() / "first.txt"));
    EXPECT_TRUE(hmtest::WaitUntil([&] { return proxy.Log().find("initializing") != std::string::npos; }));
    EXPECT_EQ(proxy.Run(prefix / "bin/hmpro", {"-stop"}), 0);
    EXPECT_EQ(first.Wait(15000), 0);
  }
  std::string seeded = hmtest::ReadFile(settings);
  EXPECT_NE(seeded.find("\"/SUBJECT1\" = 0\r\n"), std::string::npos) << seeded;
  EXPECT_NE(seeded.find("\"/ANTIVIRUS/VIRUSENGINE\" = 0\r\n"), std::string::npos) << seeded;

  // And it serves a collection with the installed rules.
  hmtest::DovecotServer dovecot;
  dovecot.AddMessage("1000000001.M1P1.test", kGood);
  dovecot.AddMessage("1000000002.M2P1.test", kBare);
  ASSERT_TRUE(dovecot.Start());
  proxy.UseProgram(prefix / "bin/hmpro");
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  Pop3Client c;
  ASSERT_TRUE(c.Connect(proxy.port()));
  EXPECT_EQ(c.ReadLine(), "+OK Hollowmere");
  EXPECT_EQ(c.Command("USER alice@127.0.0.1:" + std::to_string(dovecot.port())), "+OK");
  EXPECT_EQ(c.Command("PASS secret1").rfind("+OK", 0), 0u);
  EXPECT_EQ(c.Command("STAT").rfind("+OK 3 ", 0), 0u) << "two messages and the shipped collection report";
  EXPECT_EQ(c.Command("RETR 1").rfind("+OK", 0), 0u);
  EXPECT_EQ(c.ReadMultiLine(), kGood + ".\r\n");
  // The installed rules folder is the one in use.
  EXPECT_EQ(c.Command("TOP 2 0").rfind("+OK", 0), 0u);
  std::string bare = c.ReadMultiLine();
  EXPECT_NE(bare.find("Rule 'Missing Date' detected spam"), std::string::npos) << bare;
  EXPECT_NE(bare.find("\r\nSubject: SPAM"), std::string::npos) << bare;
  EXPECT_EQ(c.Command("QUIT").rfind("+OK", 0), 0u);
  EXPECT_EQ(proxy.Stop(), 0);
  EXPECT_NE(proxy.Log().find("Hollowmere Pro version"), std::string::npos);
}

// Everything below a folder (files and links), as paths from it.
std::set<std::string> FilesBelow(const std::string& folder) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory() || it->is_symlink()) files.insert(it->path().string());
  return files;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const std::string& name : hmtest::ListDir(folder)) names.insert(name);
  return names;
}

// Messages stored in the day files of the archive's bands.
size_t ArchivedCount(const std::string& root) {
  size_t n = 0;
  for (int band = 1; band <= 5; ++band) {
    const std::string folder = root + "/archive/rating" + std::to_string(band);
    if (!fs::is_directory(folder)) continue;
    for (const std::string& name : hmtest::ListDir(folder)) {
      const std::string text = hmtest::ReadFile(folder + "/" + name);
      for (size_t at = 0; (at = tw::FindStoredTerminator(text, at)) != std::string::npos; at += 5) ++n;
    }
  }
  return n;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One ordinary user of the shared install: a private Dovecot with good
// mail and spam (no Date, no Message-ID: the shipped rules rate it 4 or 5,
// bands that mark, report and archive).
struct SharedInstallUser {
  static constexpr int kEach = 12;
  hmtest::HeadlessProxy proxy;
  hmtest::DovecotServer dovecot;
  std::vector<std::string> results;  // what went wrong, filled by Collect

  std::string Good(int n) const {
    return "From: a@example.test\r\nTo: alice@example.test\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <" + std::to_string(n) + "@example.test>\r\nSubject: good " + std::to_string(n) +
           "\r\n\r\nhello " + std::to_string(n) + "\r\n";
  }
  std::string Spam(int n) const {
    return "From: b@example.test\r\nSubject: bare " + std::to_string(n) + "\r\n\r\nbuy " + std::to_string(n) + "\r\n";
  }
  bool StartDovecot() {
    for (int n = 0; n < kEach; ++n) {
      dovecot.AddMessage(std::to_string(1000000000 + 2 * n) + ".M1P1.test", Good(n));
      dovecot.AddMessage(std::to_string(1000000001 + 2 * n) + ".M2P1.test", Spam(n));
    }
    return dovecot.Start();
  }
  // A whole collection: every message read, the spam marked, the report
  // there, QUIT answered.
  void Collect() {
    hmtest::Pop3Client c;
    auto fail = [&](const std::string& what) { results.push_back(what); };
    if (!c.Connect(proxy.port())) return fail("no connection");
    if (c.ReadLine() != "+OK Hollowmere") return fail("no greeting");
    if (c.Command("USER alice@127.0.0.1:" + std::to_string(dovecot.port())) != "+OK") return fail("USER");
    if (c.Command("PASS secret1").rfind("+OK", 0) != 0) return fail("PASS");
    if (c.Command("STAT").rfind("+OK " + std::to_string(2 * kEach + 1) + " ", 0) != 0) fail("STAT: no report");
    int spam = 0, good = 0, report = 0;
    for (int i = 1; i <= 2 * kEach + 1; ++i) {
      if (c.Command("RETR " + std::to_string(i)).rfind("+OK", 0) != 0) return fail("RETR " + std::to_string(i));
      const std::string m = c.ReadMultiLine();
      if (m.find("\r\nSubject: Hollowmere Pro Collection Report\r\n") != std::string::npos)
        ++report;
      else if (m.find("\r\nSubject: SPAM? - bare ") != std::string::npos)
        ++spam;
      else if (m.find("\r\nSubject: good ") != std::string::npos && m.find("X-Hollowmere-Pro") == std::string::npos)
        ++good;
      else
        fail("unexpected: " + m.substr(0, 300));
    }
    if (spam != kEach || good != kEach || report != 1)
      fail("spam " + std::to_string(spam) + ", good " + std::to_string(good) + ", reports " + std::to_string(report));
    if (c.Command("QUIT").rfind("+OK", 0) != 0) fail("QUIT");
  }
};

// "sudo cmake --install build --prefix /usr/local", then ordinary users:
// the program folder is root's, so its "Application Data" (the common
// collection, the message numbers) cannot be made by them. Each user's
// hmpro keeps them in a folder of the user's own and rates, marks,
// reports and archives exactly as a per-user install does, two users
// collecting at the same time. As root (CI) the users are made up uids
// (setpriv); otherwise the test's own user runs a copy made read-only.
TEST(Install, ASharedInstallServesEveryUserAsAPerUserInstallDoes) {
  hmtest::TempDir scratch;
  const std::string prefix = scratch / "usr-local";
  const std::string build = fs::path(HM_BIN_DIR).parent_path();
  const std::string manifest = scratch / "install_manifest.txt";
  {
    InstallLock one;
    const std::set<std::string> before = Entries(build), installBefore = Entries(build + "/install");
    hmtest::HeadlessProxy installer;
    ASSERT_EQ(installer.Run("/usr/bin/cmake", {"--install", build, "--prefix", prefix}, scratch / "install.txt"), 0)
        << hmtest::ReadFile(scratch / "install.txt");
    // Nothing lands in the build folder but the manifest cmake writes.
    std::set<std::string> added = Entries(build);
    for (const std::string& name : before) added.erase(name);
    added.erase("install_manifest.txt");
    EXPECT_TRUE(added.empty()) << *added.begin();
    EXPECT_EQ(Entries(build + "/install"), installBefore);
    fs::copy_file(build + "/install_manifest.txt", manifest);
  }
  // The manifest names everything the install wrote, the links in
  // <prefix>/bin and the desktop entry among them.
  std::set<std::string> listed;
  {
    std::istringstream lines(hmtest::ReadFile(manifest));
    for (std::string line; std::getline(lines, line);) listed.insert(line);
  }
  for (const std::string& file : FilesBelow(prefix)) EXPECT_TRUE(listed.count(file)) << "not in the manifest: " << file;
  EXPECT_TRUE(listed.count(prefix + "/bin/hmpro"));
  EXPECT_TRUE(listed.count(prefix + "/share/applications/hollowmere-pro.desktop"));

  const std::string folder = prefix + "/lib/hollowmere-pro";
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  if (!root) {
    // Not root: the test's user, with the program folder closed to writes.
    for (auto& e : fs::recursive_directory_iterator(prefix))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perm_options::replace);
    fs::permissions(prefix, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
  }
  if (!root) {
    ASSERT_NE(::access(folder.c_str(), W_OK), 0) << "the program folder must not be writable here";
  }

  SharedInstallUser users[2];
  const unsigned uids[2] = {61051, 61052};
  for (int u = 0; u < 2; ++u) {
    SharedInstallUser& user = users[u];
    if (root) {
      user.proxy.RunAs(uids[u]);
      // Homes others may enter, as many are: the data folders alone keep
      // the user's data to the user.
      ::chmod(user.proxy.dir().path().c_str(), 0755);
      ::chmod((user.proxy.dir() / "data").c_str(), 0755);
    }
    // The installation's own common root, as a user's session has it.
    user.proxy.RemoveEnv("HOLLOWMERE_COMMON_ROOT");
    user.proxy.UseProgram(prefix + "/bin/hmpro");
    // The first start seeds the user's settings from the installed default.dat.
    tw::ChildProcess first;
    ASSERT_TRUE(user.proxy.Launch(first, prefix + "/bin/hmpro", {"-headless"}, user.proxy.dir() / "first.txt"));
    EXPECT_TRUE(hmtest::WaitUntil([&] { return user.proxy.Log().find("initializing") != std::string::npos; }))
        << hmtest::ReadFile(user.proxy.dir() / "first.txt");
    EXPECT_EQ(user.proxy.Run(prefix + "/bin/hmpro", {"-stop"}), 0);
    EXPECT_EQ(first.Wait(15000), 0);
    ASSERT_TRUE(user.StartDovecot());
    ASSERT_TRUE(user.proxy.Start()) << user.proxy.Log();
  }
  {
    std::thread second([&] { users[1].Collect(); });
    users[0].Collect();
    second.join();
  }
  for (int u = 0; u < 2; ++u) {
    SCOPED_TRACE("user " + std::to_string(u));
    SharedInstallUser& user = users[u];
    for (const std::string& what : user.results) ADD_FAILURE() << what;
    // Every spam message archived, once (the archive is written after QUIT).
    EXPECT_TRUE(hmtest::WaitUntil([&] { return ArchivedCount(user.proxy.Root()) >= SharedInstallUser::kEach; }));
    EXPECT_EQ(ArchivedCount(user.proxy.Root()), static_cast<size_t>(SharedInstallUser::kEach));
    EXPECT_EQ(user.proxy.Stop(), 0);
    const std::string log = user.proxy.Log();
    EXPECT_EQ(log.find("Unable to draw a message number"), std::string::npos) << log;
    EXPECT_NE(log.find("machine-wide settings are kept in " + user.proxy.dir().path() + "/data/Tarnwick Ltd/Application Data"),
              std::string::npos)
        << log;
    // The machine-wide settings, message numbers included, are the user's own.
    EXPECT_TRUE(fs::is_regular_file(user.proxy.dir() / "data/Tarnwick Ltd/Application Data/config/global_sys.dat"));
    // The user's data is the user's alone.
    EXPECT_EQ(ModeOf(user.proxy.dir() / "data/Tarnwick Ltd"), 0700u);
    EXPECT_EQ(ModeOf(user.proxy.Root()), 0700u);
  }
  EXPECT_FALSE(fs::exists(folder + "/Application Data")) << "nothing written in the program folder";
  if (root) {
    // The other user can read neither the settings nor the lists.
    for (const char* file : {"data/Tarnwick Ltd/config/hmpro_usr.dat",
                             "data/Tarnwick Ltd/Hollowmere Pro/rules/My Personal Addresses.lst"}) {
      const std::string path = users[0].proxy.dir() / file;
      EXPECT_TRUE(fs::is_regular_file(path)) << path;
      EXPECT_NE(users[1].proxy.Run("/bin/cat", {path}, users[1].proxy.dir() / "out/cat.txt"), 0) << path;
    }
  } else {
    for (auto& e : fs::recursive_directory_iterator(prefix))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(prefix, fs::perms::owner_write, fs::perm_options::add);
  }

  // Removing what the manifest lists leaves no file and no program folder.
  hmtest::HeadlessProxy remover;
  ASSERT_EQ(remover.Run("/usr/bin/cmake", {"-DMANIFEST=" + manifest, "-P", std::string(HM_SOURCE_DIR) + "/install/uninstall.cmake"},
                        scratch / "uninstall.txt"),
            0)
      << hmtest::ReadFile(scratch / "uninstall.txt");
  EXPECT_TRUE(FilesBelow(prefix).empty()) << *FilesBelow(prefix).begin();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
