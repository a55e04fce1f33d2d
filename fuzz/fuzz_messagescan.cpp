// The message scan's walk on arbitrary spool files, with the on-access
// engine mode (every workfile is read to its end and found clean): the
// walk must end, and the cleaned copy of a message in which nothing was
// replaced must be the message itself (zero bytes read as blanks).
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "appvalues.h"
#include "message.h"
#include "platform/paths.h"
#include "registry.h"
#include "virusscanner.h"

namespace {

std::string g_root;

std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Removes the workfiles a run left (clean blocks stay by design).
void ClearState(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
  }
  closedir(d);
}

VirusScanner& Scanner() {
  static VirusScanner scanner;
  return scanner;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_messagescan.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  g_root = tmpl;
  // Settings from nowhere but this folder: every value at its default
  // (the on-access mode).
  setenv("XDG_DATA_HOME", (g_root + "/xdg").c_str(), 1);
  setenv("HOLLOWMERE_COMMON_ROOT", (g_root + "/common").c_str(), 1);
  setenv("HOLLOWMERE_GLOBAL_ROOT", (g_root + "/global").c_str(), 1);
  DataRoot = g_root + "/data";
  SettingsCollection = regUser;
  tw::MakeFolders(DataRoot + "/state");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string state = DataRoot + "/state";
  const std::string spool = g_root + "/msg00001.msg";
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    FILE* f = fopen(spool.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
  }
  MessageDescriptor descriptor = MakeMessageDescriptor(spool.c_str());
  VirusScanner& scanner = Scanner();
  int answer = scanner.ScanMessage(descriptor);
  if (answer != 1) __builtin_trap();  // nothing is infected here
  std::string copy = ReadAll(spool + "_vtmp");
  std::string expected = input;
  for (char& c : expected) {
    if (c == '\0') c = ' ';
  }
  if (copy != expected) __builtin_trap();
  ClearState(state);
  return 0;
}
