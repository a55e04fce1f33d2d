// The headless proxy fixture of the end-to-end tests.
#include "headless_proxy.h"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace hmtest {

namespace fs = std::filesystem;

HeadlessProxy::HeadlessProxy() {
  // HOME is the scratch folder itself, so whatever a program writes under its home lands next to
  // the five roots.
  for (const char* d : {"data", "run", "common", "global", "out"}) fs::create_directory(m_dir / d);
  m_env = {"XDG_DATA_HOME=" + (m_dir / "data"), "XDG_RUNTIME_DIR=" + (m_dir / "run"),
          "HOLLOWMERE_COMMON_ROOT=" + (m_dir / "common"), "HOLLOWMERE_GLOBAL_ROOT=" + (m_dir / "global"),
          "HOME=" + m_dir.path()};
}

HeadlessProxy::~HeadlessProxy() {
  if (m_proc.running()) Stop();
}

void HeadlessProxy::RemoveEnv(const std::string& name) {
  // Matching the prefix NAME= spares longer names: removing HOME leaves HOMEDIR=x in place.
  std::erase_if(m_env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

void HeadlessProxy::RunAs(unsigned uid) {
  const std::string id = std::to_string(uid);
  m_launcher = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  // The scratch folder is the user's home; its roots the user's own.
  if (::chown(m_dir.path().c_str(), uid, uid) != 0) return;
  // A failed chown returns at once, so the later folders keep their owner and run keeps its mode;
  // run gets 0700 because the XDG base directory rules want the runtime folder to be its owner's
  // alone.
  for (const char* d : {"data", "run", "common", "global", "out"})
    if (::chown((m_dir / d).c_str(), uid, uid) != 0) return;
  ::chmod((m_dir / "run").c_str(), 0700);
}

std::string HeadlessProxy::Root() const { return m_dir / "data/Tarnwick Ltd/Hollowmere Pro"; }

std::string HeadlessProxy::Log() const { return ReadFolderFiles(Root() + "/log"); }

void HeadlessProxy::SeedDefaults() {
  fs::create_directories(m_dir / "data/Tarnwick Ltd/config");
  // overwrite_existing lets a later call replace a settings file that is already there.
  fs::copy_file(BinPath("default.dat"), m_dir / "data/Tarnwick Ltd/config/hmpro_usr.dat",
                fs::copy_options::overwrite_existing);
}

bool HeadlessProxy::Set(const std::string& name, const std::string& value) {
  return Run(BinPath("twreg"), {"set", "user", "hmpro", "/", name, value}, {}, 60000) == 0;
}

bool HeadlessProxy::Start() {
  m_port = FreeLoopbackPort();
  // The port goes into the settings before the launch, since the ready line waited for below names
  // it.
  if (!Set("ListenPort", std::to_string(m_port))) return false;
  std::string program = m_program.empty() ? BinPath("hmpro") : m_program;
  if (!Launch(m_proc, program, {"-headless"}, m_dir / "hmpro-out.txt")) return false;
  const std::string ready = "Accepting connections on port " + std::to_string(m_port);
  return WaitUntil([&] { return Log().find(ready) != std::string::npos; });
}

int HeadlessProxy::Stop() {
  if (!m_proc.running()) return -1;
  m_proc.Signal(SIGTERM);
  int status = m_proc.Wait(15000);
  // A negative status means the 15 s wait ran out; SIGKILL and the short wait end the process, and
  // the negative status is still returned.
  if (status < 0) {
    m_proc.Signal(SIGKILL);
    m_proc.Wait(5000);
  }
  return status;
}

int HeadlessProxy::Run(const std::string& program, std::vector<std::string> args, const std::string& out,
                       int timeoutMs) const {
  tw::ChildProcess p;
  if (!Launch(p, program, std::move(args), out.empty() ? m_dir / "run-out.txt" : out)) return -1;
  int status = p.Wait(timeoutMs);
  if (status < 0) {
    p.Signal(SIGKILL);
    p.Wait(5000);
  }
  return status;
}

bool HeadlessProxy::Launch(tw::ChildProcess& process, const std::string& program, std::vector<std::string> args,
                           const std::string& out) const {
  // The program becomes argv[0]; with a launcher for uid 1000 the command is /usr/bin/setpriv
  // --reuid=1000 --regid=1000 --clear-groups -- program args, so setpriv is what gets executed.
  args.insert(args.begin(), program);
  if (m_launcher.empty()) return process.Start(program, args, m_env, out);
  args.insert(args.begin(), m_launcher.begin(), m_launcher.end());
  return process.Start(m_launcher.front(), args, m_env, out);
}

}  // namespace hmtest
