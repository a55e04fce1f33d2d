// CRegistry: the settings store. Keys and typed named values in hive files
// (hive.h), kept in four collections that differ by folder and file-name
// suffix:
//   regUser    <user data root>/config/<hive>_usr.dat
//   regSystem  <common root>/config/<hive>_sys.dat
//   regShared  <common root>/config/<hive>_usr.dat
//   regGlobal  <global root>/config/<hive>_sys.dat
// Hive names, key paths and value names are case-insensitive. A key opened
// with write-back writes its hive file when it is closed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "twexport.h"

class Hive;
class HiveList;

enum eRegKeyType { regUser = 0, regSystem = 1, regShared = 2, regGlobal = 3 };

class TW_EXPORT CRegistry {
 public:
  CRegistry() = default;
  CRegistry(const CRegistry& other) = default;
  CRegistry& operator=(const CRegistry& other) = default;
  // Closes an open key as CloseKey does.
  virtual ~CRegistry();

  // Opens (and creates in memory, with its ancestors) a key of a hive.
  // False when this object is already open, the collection is not 0..3 or
  // the hive cannot be had.
  bool CreateKey(eRegKeyType type, const char* hive, const char* keyPath, bool writeBack = true);
  bool OpenKey(eRegKeyType type, const char* hive, const char* keyPath, bool writeBack = true);
  // A key below an open key: OpenKey checks and creates nothing,
  // CreateKey creates the key in memory.
  bool OpenKey(CRegistry& parent, const char* path, bool writeBack = true);
  bool CreateKey(CRegistry& parent, const char* path, bool writeBack = true);
  // Writes the hive back when the key was opened with write-back, then
  // detaches. False when not open, or when the write failed (the change
  // is then kept for the hive's next save, and the error logged).
  bool CloseKey();

  bool isOpen() const { return m_regKey != nullptr; }
  Hive* regKey() const { return m_regKey; }
  const std::string& keyPath() const { return m_keyPath; }

  // Typed reads; false (output left alone) when the key is not open, the
  // value is missing or does not convert.
  bool QueryValue(const char* name, unsigned int& value);
  bool QueryValue(const char* name, unsigned long& value);
  bool QueryValue(const char* name, int& value);
  bool QueryValue(const char* name, float& value);
  bool QueryValue(const char* name, double& value);
  // True when present; the output is true unless the text begins with "0".
  bool QueryValue(const char* name, bool& value);
  // Decoded text; false with the output emptied when missing or not a text.
  bool QueryValue(const char* name, std::string& value);
  // Every quoted item, decoded; false (output left alone) when missing.
  bool QueryValue(const char* name, std::vector<std::string>& value);

  // Typed writes; false only when the key is not open.
  bool SetValue(const char* name, unsigned int value);
  bool SetValue(const char* name, unsigned long value);
  bool SetValue(const char* name, int value);
  bool SetValue(const char* name, float value);
  bool SetValue(const char* name, double value);
  bool SetValue(const char* name, bool value);
  bool SetValue(const char* name, const char* value);
  bool SetValue(const char* name, const std::string& value);
  bool SetValue(const char* name, const std::vector<std::string>& value);

  // A text stored as a list of its lines (split at runs of CR and LF) and
  // read back joined with CR LF.
  bool SetTextList(const char* name, const char* text);
  bool QueryTextList(const char* name, std::string& text);

  // Every unsigned value of the open key, replacing everything below it,
  // in one step: a reader in this process (QueryValues) sees the old set
  // or the new one, never a part of it. False only when the key is not
  // open.
  bool ReplaceValues(const std::vector<std::pair<std::string, unsigned>>& values);
  // Every value directly below the open key that reads as unsigned, with
  // its upper-case name, taken in one step; false when the key is not
  // open.
  bool QueryValues(std::vector<std::pair<std::string, unsigned>>& values);

  // Adds delta to an integer value (missing counts as 0) and gives it.
  bool IncValue(const char* name, int delta, int& newValue);
  bool DeleteValue(const char* name);
  // Removes the subkey name with everything below it.
  bool DeleteKey(const char* name);
  // Removes everything below the open key.
  bool EmptyKey();
  // index-th (from 0) direct subkey / value, upper case, in byte order.
  bool EnumKey(unsigned long index, std::string& name);
  // The third parameter is not written.
  bool EnumValue(unsigned long index, std::string& name, unsigned long& type);
  // The hive's sequence number; 0 when not open.
  uint32_t sequenceNumber();

  // Saves a loaded hive of a collection. False when it is not loaded or the
  // save failed.
  static bool flush(eRegKeyType type, const char* hive);

  static void encode(const char* text, std::string& out);
  static bool decode(const char* text, std::string& out);
  static void wrap(const char* raw, std::string& out);

 protected:
  static HiveList* GetHive(eRegKeyType type);
  bool getHiveValue(const char* name, std::string& raw);
  bool setHiveValue(const char* name, const char* raw);

 private:
  std::string fullName(const char* name) const;

  Hive* m_regKey = nullptr;
  std::string m_keyPath;
  bool m_writeBack = false;
};

// For the installer: stores an integer value in the user collection
// (which == 1) or the system collection (anything else) and writes the
// hive. 1 when stored and written, else 0.
TW_EXTERN_C int wiseRegSetVal(int which, const char* hive, const char* keyPath,
                              const char* valueName, int value);
