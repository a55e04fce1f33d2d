// Writes default.dat, the settings file a new user's "hmpro" key starts
// from: make_default_dat OUTPUT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fsops.h"
#include "platform/textfmt.h"
#include "registry.h"
#include "settingfacts.h"

namespace {

struct BandDefaults {
  bool subject, archive, report, allowThrough;
  const char* macro;
};

// Low scores are good mail: their subject stays as it is and they are not
// archived or reported. Nothing is deleted on the server by default.
constexpr BandDefaults kBands[5] = {
    {false, false, false, true, "SPAM - %%SUBJECT%%"},
    {false, false, false, true, "SPAM - %%SUBJECT%%"},
    {true, true, true, true, "SPAM? - %%SUBJECT%%"},
    {true, true, true, true, "SPAM - %%SUBJECT%%"},
    {true, true, true, true, "SPAM - %%SUBJECT%%"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_default_dat OUTPUT\n");
    return 2;
  }
  char tmpl[] = "/tmp/hmdefault-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  CRegistry key;
  if (!key.CreateKey(regUser, "hmpro", "/", true)) return 1;
  // The settings the proxy, the Settings page and the wizard share, each
  // as the int its readers read.
  for (const IntSettingFacts& s : kSharedSettings) key.SetValue(s.name, s.defaultValue);
  key.SetValue("Logging", 1);
  for (int n = 1; n <= 5; ++n) {
    const BandDefaults& b = kBands[n - 1];
    key.SetValue(tw::StrFormatC("Subject%d", n).c_str(), b.subject);
    key.SetValue(tw::StrFormatC("Archive%d", n).c_str(), b.archive);
    key.SetValue(tw::StrFormatC("CollectionEmail%d", n).c_str(), b.report);
    key.SetValue(tw::StrFormatC("AllowThrough%d", n).c_str(), b.allowThrough);
    key.SetValue(tw::StrFormatC("SubjectMacro%d", n).c_str(), b.macro);
  }
  bool ok = key.CloseKey();
  // A desktop has no on-access scanner: the in-process engine scans.
  CRegistry antivirus;
  ok = ok && antivirus.CreateKey(regUser, "hmpro", "/antivirus", true);
  ok = ok && antivirus.SetValue("VirusEngine", 0);
  ok = ok && antivirus.CloseKey();
  std::string written = root + "/Tarnwick Ltd/config/hmpro_usr.dat";
  std::string data;
  ok = ok && tw::ReadFileContents(written, data) && tw::ReplaceFileContents(argv[1], data);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return ok ? 0 : 1;
}
