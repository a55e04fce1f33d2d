// What the benchmarks print beside their figures: the file system a folder
// is on, seconds since a moment, and a figure of the process's status.
#pragma once

#include <sys/vfs.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace hmbench {

// "ext2/3/4 (/tmp)", "tmpfs (/dev/shm/x)", ... for the folder's file system.
inline std::string FileSystemOf(const std::string& path) {
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return "unknown (" + path + ")";
  const char* name = nullptr;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: name = "ext2/3/4"; break;
    case 0x01021994: name = "tmpfs"; break;
    case 0x58465342: name = "xfs"; break;
    case 0x9123683E: name = "btrfs"; break;
    case 0x794C7630: name = "overlayfs"; break;
    default: break;
  }
  char hex[32];
  snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(st.f_type));
  return std::string(name ? name : hex) + " (" + path + ")";
}

// Seconds from since to now.
inline double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A kB figure of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when missing.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

}  // namespace hmbench
