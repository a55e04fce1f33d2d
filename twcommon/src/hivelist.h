// HiveList: one collection of hives (internal to the settings store).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "hive.h"
#include "registry.h"
#include "twmutex.h"

class HiveList {
 public:
  HiveList(eRegKeyType type, const char* suffix);
  // Discards the hives without saving them.
  virtual ~HiveList();
  HiveList(const HiveList&) = delete;
  HiveList& operator=(const HiveList&) = delete;

  // The hive of that name (made and loaded at its first use), with the key
  // path created in memory; null when the name is not a plain file name or
  // the collection has no folder.
  Hive* getHive(const char* name, const char* keyPath);
  Hive* openKey(const char* name, const char* keyPath) { return getHive(name, keyPath); }
  Hive* createKey(const char* name, const char* keyPath) { return getHive(name, keyPath); }
  // Saves the hive of that name when it is loaded; false when it is not
  // loaded or the save failed.
  bool flush(const char* name);

  eRegKeyType type() const { return m_type; }
  // The collection's folder, root + "/config" (worked out at each use, so
  // that the roots follow the environment); created when missing.
  std::string folder();

 private:
  std::string filePath(const char* name);

  // Hives by file path: a root that moves (tests) gets fresh hives.
  std::map<std::string, std::unique_ptr<Hive>> m_hives;
  std::string m_suffix;
  std::string m_folder;
  bool m_folderMade = false;
  eRegKeyType m_type;
  TWMutex m_mutex;
};
