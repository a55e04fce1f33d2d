// An installed copy: "cmake --install" into a scratch prefix gives a program
// folder that runs on its own (libraries, default.dat, help, rules and
// signatures beside the programs), links in <prefix>/bin and a desktop
// entry; the installed hmpro seeds a new user's settings and serves a
// collection from a private Dovecot.
#include <gtest/gtest.h>

#include <filesystem>

#include "headless_proxy.h"
#include "pop3_fixtures.h"

namespace fs = std::filesystem;
using hmtest::Pop3Client;

namespace {

const std::string kGood =
    "From: a@example.test\r\nTo: alice@example.test\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <1@example.test>\r\nSubject: installed\r\n\r\nhello\r\n";
// Without Date and Message-ID: the shipped rules rate it as spam.
const std::string kBare = "From: b@example.test\r\nSubject: bare\r\n\r\nhello\r\n";

TEST(Install, AnInstalledCopyRunsFromItsOwnFolderAndServesACollection) {
  hmtest::TempDir prefix;
  hmtest::HeadlessProxy proxy;
  const std::string build = fs::path(HM_BIN_DIR).parent_path();
  ASSERT_EQ(proxy.Run("/usr/bin/cmake", {"--install", build, "--prefix", prefix.path()}, proxy.dir() / "install.txt"),
            0)
      << hmtest::ReadFile(proxy.dir() / "install.txt");

  const std::string folder = prefix / "lib/hollowmere-pro";
  for (const char* file : {"hmpro", "twreg", "sweep", "libtwcommon.so", "libhmpro_core.so", "libhmpro_store.so",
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

}  // namespace
