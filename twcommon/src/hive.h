// Hive: one settings file in memory (the file text is in hivetext.h).
//
// Update rule between processes: a process that changes a hive locks its
// file (flock, exclusive, standing in for "deny read"), re-reads it when its
// sequence number moved since this process read it, applies the change and
// keeps the file locked until the hive is saved. Loads take a shared lock.
// Every lock is tried every 5 ms up to 200 times.
//
// Changes of this process since its last successful save are journalled.
// Whenever the file is re-read (another process saved meanwhile) the
// journal is replayed on top of it, so a change made while the file could
// not be locked, a key created or deleted in memory, is not lost; a save
// that finds no update open but a non-empty journal opens one first.
//
// A file that holds content without a sequence number (never written by
// this store) is damaged: it is moved aside, under its exclusive lock, to
// a free "<file>.bad" name (then "<file>.bad.2" and on), an error is
// logged, and the hive starts empty. A damaged file that cannot be moved
// stays as it is and no save writes over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hivetext.h"
#include "platform/fsops.h"
#include "twexport.h"
#include "twmutex.h"

class TW_EXPORT Hive {
 public:
  // Tries and interval of every lock of the hive file.
  static constexpr int kLockTries = 200;
  static constexpr int kLockIntervalMs = 5;
  // Tries and interval of creating a missing file.
  static constexpr int kCreateTries = 20;
  // A load that failed is tried again after this long at the earliest.
  static constexpr int kReloadAfterMs = 1000;

  // What became of a damaged settings file.
  enum class Damage {
    None,      // readable, empty or missing: nothing done
    SetAside,  // moved to a free "<path>.bad" name; the path is free
    Stuck,     // could not be moved: it stays, and nothing is saved over it
  };
  // Highest number tried for "<path>.bad.N".
  static constexpr int kBadNames = 999;

  // Looks at the file under its exclusive lock and moves it aside when it
  // is damaged (an error logged). For a program that wants to know before
  // it reads the settings.
  static Damage SetAsideIfDamaged(const std::string& path);
  // Error lines about damaged files that could not be logged because the
  // event log was not open yet; the program logs them once it is. Emptied
  // by the call.
  static std::vector<std::string> TakeUnloggedLines();

  // The first time in the process that a settings file cannot be written
  // (its folder cannot be made or written, the disk is full; not a file
  // another process holds locked), one line says so in the log (kept for
  // TakeUnloggedLines while the log is not open) and the handler, when
  // one is set, gets the folder and the system's words for the reason, so
  // that a program can tell its user once. Later failures are logged as
  // before, without the handler.
  using UnsavedHandler = std::function<void(const std::string& folder, const std::string& reason)>;
  static void SetUnsavedHandler(UnsavedHandler handler);

  Hive(const std::string& path, const std::string& name);
  // Discards the hive without saving (an open update is dropped).
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& path() const { return m_path; }
  const std::string& name() const { return m_name; }

  // Reads the file if it has not been read yet. Every other operation
  // does this first; a load that failed (file locked) is retried later.
  bool load();
  // Writes the hive when this process has an update open or changes
  // still to write; ends the update. True when written or nothing to do;
  // false (error logged, changes kept for the next save) otherwise.
  bool save();

  // Raw text of a value (not of a key); false when missing.
  bool getValue(const std::string& fullName, std::string& raw);
  // Stores a raw text. Always true: a change whose file cannot be locked
  // now is kept and written by a later save.
  bool setValue(const std::string& fullName, const std::string& raw);
  // Adds delta to a decimal value (0 when missing or not numeric), stores
  // it as "%d" (wrapping at 32 bits) and gives it.
  bool incValue(const std::string& fullName, int delta, int& newValue);
  // As incValue, but only with the file locked, and saved at once: false
  // (nothing handed out) when the lock or the save failed; *busy then
  // tells whether the file stayed locked by another holder (worth trying
  // again) rather than failing outright.
  bool incValueSaved(const std::string& fullName, int delta, int& newValue,
                     bool* busy = nullptr);

  // Named raw texts of one key's values, names without the key's path.
  using NamedRaws = std::vector<std::pair<std::string, std::string>>;
  // Empties the key (as emptyKey) and stores the values, in one step: a
  // reader of this process sees the old values or the new ones, never a
  // part of them. Always true, as setValue.
  bool replaceValues(const std::string& keyPath, const NamedRaws& values);
  // Every value directly below the key with its raw text, upper-case
  // names in byte order, read in one step.
  NamedRaws values(const std::string& keyPath);

  // Adds the key and its ancestors in memory.
  void createKey(const std::string& keyPath);
  bool keyExists(const std::string& keyPath);
  // index-th direct subkey / value of a key, upper case, in byte order.
  bool enumKey(const std::string& keyPath, unsigned long index, std::string& name);
  bool enumValue(const std::string& keyPath, unsigned long index, std::string& name);
  bool deleteValue(const std::string& fullName);
  // The key, its values and everything below it; false when nothing went.
  bool deleteKey(const std::string& keyPath);
  // Everything below the key; the key stays.
  bool emptyKey(const std::string& keyPath);

  // In memory while an update is open, else read from the file (0 when it
  // cannot be read).
  uint32_t sequenceNumber();

  // For tests and diagnostics.
  bool updating();
  size_t pendingChanges();

 private:
  struct Change {
    enum Kind { CreateKey, Set, Inc, DeleteValue, DeleteKey, EmptyKey } kind;
    std::string name;
    std::string raw;
    int delta = 0;
  };

  void ensureLoaded();
  bool beginUpdate();
  bool saveLocked();
  // Applies a change to the entries; gives whether anything changed.
  bool apply(const Change& c, int* incResult = nullptr);
  bool removeKey(const std::string& keyPath, bool keepKey);
  bool enumChild(const std::string& keyPath, unsigned long index, bool keys, std::string& name);
  void replaceWithFile(const std::string& text);
  // Opens the file (creating it if missing) and locks it; invalid when it
  // could not be opened or stayed locked (m_lastOpen says which).
  // Opens the file locked; an update creates it, a read of a file that
  // does not exist ends with OpenOutcome::Missing and creates nothing.
  tw::UniqueFd openLocked(bool forUpdate, tw::FileLock& lock);
  // With fd open on path and locked exclusively, and text its content:
  // moves a damaged file aside. None also when path no longer names fd's
  // file (another process moved it first). logStuck: log a file that
  // cannot be moved.
  static Damage setAsideLocked(const std::string& path, int fd, const std::string& text,
                               bool logStuck);

  // How the last openLocked (or beginUpdate) ended.
  enum class OpenOutcome { Opened, Missing, Busy, Failed, Damaged };

  std::string m_path;
  std::string m_name;
  TWMutex m_mutex;
  tw::hivetext::Entries m_entries;
  uint32_t m_seq = 0;
  bool m_loaded = false;
  std::chrono::steady_clock::time_point m_lastLoadFailure{};
  bool m_loadFailed = false;
  tw::UniqueFd m_update;  // open while an update is under way
  tw::FileLock m_updateLock;
  OpenOutcome m_lastOpen = OpenOutcome::Opened;
  Damage m_damage = Damage::None;  // of the file as this hive last read it
  std::vector<Change> m_journal;  // changes since the last good save
};
