// The message scan's walk on arbitrary spool files, with the on-access
// engine mode (every workfile is read to its end and found clean): the
// walk must end, a message in which nothing was replaced gets no cleaned
// copy file, the walk over a stream copies such a message through as it
// is (zero bytes read as blanks), and the line reader over the bytes in
// memory reads the lines the reader over a stream reads. The prescan of
// the same bytes (the in-process mode, over an engine that scans memory
// and finds everything clean) must end, make no file and hand the engine
// no file.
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
#include "knownclean.h"
#include "saviengine.h"
#include "scanlinereader.h"
#include "virusscanner.h"

namespace {

std::string g_root;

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

// Scans memory and finds it clean; a prescan that hands it a file is a
// fault.
class MemoryEngine : public SaviEngine {
 public:
  SaviResult Initialise(const std::string&) override { return kSaviOk; }
  SaviResult GetVersion(uint32_t& version, const Guid&) override {
    version = 0x00010000;
    return kSaviOk;
  }
  SaviResult RegisterNotification(const Guid&, SaviNotifySink*, uint32_t) override { return kSaviOk; }
  SaviResult LoadConfigDefaults() override { return kSaviOk; }
  SaviResult SetConfigValue(const std::string&, uint32_t, const std::string&) override { return kSaviOk; }
  SaviResult SweepFile(const std::string&, const Guid&, std::unique_ptr<EnumSweepResults>&) override {
    __builtin_trap();
  }
  bool SweepsMemory() const override { return true; }
  SaviResult SweepMemory(const std::string&, const std::string&, const Guid&,
                         std::unique_ptr<EnumSweepResults>&) override {
    return kSaviOk;
  }
  SaviResult Terminate() override { return kSaviOk; }
  std::string ScanIdentity() const override { return "fuzz"; }
  int LastSystemError() const override { return 0; }
};

std::unique_ptr<VirusScanner> g_prescanner;
std::shared_ptr<KnownClean> g_known = std::make_shared<KnownClean>();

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
  Scanner();  // the on-access mode, read before the setting below
  CRegistry key;
  if (!key.CreateKey(regUser, "hmpro", "/antivirus", true)) abort();
  key.SetValue("VirusEngine", 0);
  key.CloseKey();
  ScannerEnvironment environment;
  environment.createEngine = [](std::unique_ptr<SaviEngine>& engine) -> SaviResult {
    engine = std::make_unique<MemoryEngine>();
    return kSaviOk;
  };
  g_prescanner = std::make_unique<VirusScanner>(environment);
  g_prescanner->SetKnownClean(g_known);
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
  if (access((spool + "_vtmp").c_str(), F_OK) == 0) __builtin_trap();  // no copy of an unchanged message
  std::string expected = input;
  for (char& c : expected) {
    if (c == '\0') c = ' ';
  }
  if (!input.empty()) {
    // The walk over a stream writes the message through unchanged.
    std::string bytes = input;
    FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    char* outBuffer = nullptr;
    size_t outSize = 0;
    FILE* out = open_memstream(&outBuffer, &outSize);
    if (!in || !out) abort();
    scanner.ScanMimePart(descriptor, scanner.MimeTypes(), in, out, nullptr);
    fclose(out);
    std::string copy(outBuffer, outSize);
    free(outBuffer);
    if (copy != expected) __builtin_trap();
    // The reader over memory and the reader over a stream: the same lines,
    // positions and line-end length.
    rewind(in);
    int streamLength = kScanLineEndLength, memoryLength = kScanLineEndLength;
    ScanLineReader stream(in, streamLength);
    ScanLineReader memory(std::string_view(input), memoryLength);
    std::string a, b;
    for (;;) {
      int n = stream.ReadLine(a);
      int m = memory.ReadLine(b);
      if (n != m || a != b || stream.Tell() != memory.Tell() || streamLength != memoryLength) __builtin_trap();
      if (n <= 0) break;
    }
    fclose(in);
  }
  ClearState(state);
  // The prescan: no file in the state folder, the spool file as it was.
  g_prescanner->Prescan(descriptor, input);
  g_known->Forget(spool);
  DIR* d = opendir(state.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') __builtin_trap();
  }
  closedir(d);
  if (access((spool + "_vtmp").c_str(), F_OK) == 0) __builtin_trap();
  return 0;
}
