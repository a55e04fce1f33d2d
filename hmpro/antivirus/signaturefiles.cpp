// The engine's own signature files, written from the test viruses.
#include "signaturefiles.h"

#include <cstdio>

#include "md5.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

// The ClamAV test program (clam.exe of clamav-testfiles): its MD5, its
// size, and bytes of its body.
constexpr const char* kClamExeMd5 = "aa15bcf478d165efd2065190eb473bcb";
constexpr unsigned kClamExeSize = 544;
constexpr const char* kClamExeBody = "bb7110400033c050508bf3535350b02940300466ac79f9ba3100780dad50ff66";
// The EICAR body signature covers its first this many bytes.
constexpr size_t kEicarBodyBytes = 20;

std::string Hex(const unsigned char* data, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

}  // namespace

std::string EicarTestFile() {
  std::string first = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  std::string second = "EICAR-STANDARD-ANTIVIRUS-";
  second += "TEST-FILE!$H+H*";
  return first + second;
}

bool WriteProjectSignatures(const std::string& folder) {
  if (!tw::MakeFolders(folder)) return false;
  const std::string eicar = EicarTestFile();
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(eicar.data()), static_cast<unsigned>(eicar.size()));
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  std::string hdb = Hex(digest, sizeof digest) + ":" + std::to_string(eicar.size()) + ":" + kEicarSignatureName +
                    "\n" + kClamExeMd5 + ":" + std::to_string(kClamExeSize) + ":" + kClamExeSignatureName + "\n";
  std::string ndb = std::string(kEicarSignatureName) + ":0:*:" +
                    Hex(reinterpret_cast<const unsigned char*>(eicar.data()), kEicarBodyBytes) + "\n" +
                    kClamExeSignatureName + ":0:*:" + kClamExeBody + "\n";
  return tw::ReplaceFileContents(folder + "/project.hdb", hdb) && tw::ReplaceFileContents(folder + "/project.ndb", ndb);
}

std::string DefaultSignatureFolder() { return tw::ProgramFolder() + "/signatures"; }
