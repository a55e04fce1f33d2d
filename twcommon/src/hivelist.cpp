/*
 * Maps a hive name to a file in the collection's config folder and keeps one Hive per resulting
 * path, made on its first request. folder() picks the data root by the collection's type and
 * creates root/config when that folder was never made or has changed. filePath lower-cases the
 * name and appends the suffix. getHive holds the collection lock only to find or make the Hive,
 * then loads it and creates the key path in memory. flush saves only a hive that already exists.
 */
#include "hivelist.h"

#include <cstring>

#include "dataroots.h"
#include "eventlog.h"
#include "platform/paths.h"
#include "platform/textfmt.h"
#include "textcase.h"

HiveList::HiveList(eRegKeyType type, const char* suffix) : m_suffix(suffix), m_type(type) {}

HiveList::~HiveList() = default;

std::string HiveList::folder() {
  TWLock lock(m_mutex);
  char root[tw::kMaxPath];
  root[0] = '\0';
  switch (m_type) {
    case regUser: getAppDataRoot("", root, sizeof root, true); break;
    case regSystem:
    case regShared: getAppCommonDataRoot("", root, sizeof root); break;
    case regGlobal: getAppGlobalDataRoot("", root, sizeof root); break;
  }
  std::string folder;
  // An empty root or a path that cannot be formatted gives an empty folder, which makes filePath
  // give an empty path and getHive give null.
  if (!root[0] || !tw::FormatPath(folder, "%s/config", root)) return {};
  // Creation is tried once per distinct folder. A failure is logged, yet the folder still counts
  // as made, so it is not tried again until the root changes, and the path is returned anyway.
  if (!m_folderMade || folder != m_folder) {
    if (!tw::MakeFolders(folder))
      CEventLog().LogEvent(LOG_ERROR, "Unable to create settings folder %s", folder.c_str());
    m_folder = folder;
    m_folderMade = true;
  }
  return folder;
}

std::string HiveList::filePath(const char* name) {
  // Rejects names that could leave the folder or name it, so every hive file lies directly inside
  // it.
  if (!name || !*name || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
    return {};
  std::string lower = tw::LowerCopy(name);
  std::string dir = folder();
  std::string path;
  if (dir.empty() || !tw::FormatPath(path, "%s/%s%s", dir.c_str(), lower.c_str(), m_suffix.c_str()))
    return {};
  return path;
}

Hive* HiveList::getHive(const char* name, const char* keyPath) {
  Hive* hive = nullptr;
  {
    TWLock lock(m_mutex);
    std::string path = filePath(name);
    if (path.empty()) return nullptr;
    // operator[] adds an empty slot for a new path. A name whose folder moved gets a fresh Hive
    // while the old one stays in the map.
    std::unique_ptr<Hive>& slot = m_hives[path];
    if (!slot) {
      slot = std::make_unique<Hive>(path, tw::LowerCopy(name));
    }
    hive = slot.get();
  }
  // Loaded outside the collection's lock; every hive operation loads the
  // hive first, so no thread reads it before it holds the file's content.
  hive->load();
  // A null key path stands for the root key "/".
  hive->createKey(keyPath ? keyPath : "/");
  return hive;
}

bool HiveList::flush(const char* name) {
  TWLock lock(m_mutex);
  std::string path = filePath(name);
  // find, not operator[], so flush never makes a hive: a name never opened gives false.
  auto it = path.empty() ? m_hives.end() : m_hives.find(path);
  if (it == m_hives.end()) return false;
  return it->second->save();
}
