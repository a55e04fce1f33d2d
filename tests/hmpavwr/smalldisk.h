// A full disk on demand: a small tmpfs mounted on a folder for a scope, so
// writes there fail with ENOSPC as on a disk that filled up. Mounting takes
// root (the tests run as root in CI).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace avwrtest {

class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return m_mounted; }
  static bool CanMount() { return ::geteuid() == 0; }

 private:
  std::string m_folder;
  bool m_mounted = false;
};

}  // namespace avwrtest
