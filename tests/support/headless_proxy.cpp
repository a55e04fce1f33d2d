// The headless proxy fixture of the end-to-end tests.
#include "headless_proxy.h"

#include <csignal>
#include <filesystem>

namespace hmtest {

namespace fs = std::filesystem;

HeadlessProxy::HeadlessProxy() {
  for (const char* d : {"data", "run", "common", "global", "out"}) fs::create_directory(dir_ / d);
  env_ = {"XDG_DATA_HOME=" + (dir_ / "data"), "XDG_RUNTIME_DIR=" + (dir_ / "run"),
          "HOLLOWMERE_COMMON_ROOT=" + (dir_ / "common"), "HOLLOWMERE_GLOBAL_ROOT=" + (dir_ / "global"),
          "HOME=" + dir_.path()};
}

HeadlessProxy::~HeadlessProxy() {
  if (proc_.running()) Stop();
}

std::string HeadlessProxy::Root() const { return dir_ / "data/Tarnwick Ltd/Hollowmere Pro"; }

std::string HeadlessProxy::Log() const { return ReadFolderFiles(Root() + "/log"); }

void HeadlessProxy::SeedDefaults() {
  fs::create_directories(dir_ / "data/Tarnwick Ltd/config");
  fs::copy_file(BinPath("default.dat"), dir_ / "data/Tarnwick Ltd/config/hmpro_usr.dat",
                fs::copy_options::overwrite_existing);
}

bool HeadlessProxy::Set(const std::string& name, const std::string& value) {
  return Run(BinPath("twreg"), {"set", "user", "hmpro", "/", name, value}, {}, 60000) == 0;
}

bool HeadlessProxy::Start() {
  port_ = FreeLoopbackPort();
  if (!Set("ListenPort", std::to_string(port_))) return false;
  std::string program = BinPath("hmpro");
  if (!proc_.Start(program, {program, "-headless"}, env_, dir_ / "hmpro-out.txt")) return false;
  const std::string ready = "Accepting connections on port " + std::to_string(port_);
  return WaitUntil([&] { return Log().find(ready) != std::string::npos; });
}

int HeadlessProxy::Stop() {
  if (!proc_.running()) return -1;
  proc_.Signal(SIGTERM);
  int status = proc_.Wait(15000);
  if (status < 0) {
    proc_.Signal(SIGKILL);
    proc_.Wait(5000);
  }
  return status;
}

int HeadlessProxy::Run(const std::string& program, std::vector<std::string> args, const std::string& out,
                       int timeoutMs) const {
  tw::ChildProcess p;
  if (!Launch(p, program, std::move(args), out.empty() ? dir_ / "run-out.txt" : out)) return -1;
  int status = p.Wait(timeoutMs);
  if (status < 0) {
    p.Signal(SIGKILL);
    p.Wait(5000);
  }
  return status;
}

bool HeadlessProxy::Launch(tw::ChildProcess& process, const std::string& program, std::vector<std::string> args,
                           const std::string& out) const {
  args.insert(args.begin(), program);
  return process.Start(program, args, env_, out);
}

}  // namespace hmtest
