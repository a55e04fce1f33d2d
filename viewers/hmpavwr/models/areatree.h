// AreaTree: the archive viewer's tree of message areas as data: the root
// "File Source", the pending queue of the data root, and the areas the
// settings register under "twmsgvwr" "/Locations" (one group "Hollowmere
// Pro" with a node per rating band, and under each band a node per day
// file labelled with its date), each node with the source of its
// messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messagesource.h"
#include "registry.h"

namespace avwr {

// Images of the tree's picture strip.
inline constexpr int kRootImage = 0;
inline constexpr int kPendingImage = 3;
// How deep registered areas and sub-folders nest at most (a loop of
// folders or keys ends here).
inline constexpr int kMaxAreaDepth = 16;

// The kinds of area a "Type" value names.
enum class AreaKind { Root, Pending, Group, Folder, DayFiles, DayFile, FolderTree, SubFolder, Unknown };

struct AreaNode {
  std::string label;
  int image = 0;
  AreaKind kind = AreaKind::Group;
  std::unique_ptr<MessageSource> source;  // null: a node without messages
  std::vector<std::unique_ptr<AreaNode>> children;
};

// The date a name format takes from a (lower-cased) file name: literal
// characters must match, each "%d" or "%0Nd" reads up to N digits (any
// number without a width); three numbers give year, month and day. A
// two-digit year of 50 or more is 19yy, below 50 20yy. Only such formats
// are understood (the format is a setting): false for anything else.
bool ParseAreaDate(const std::string& name, const std::string& format, int& year, int& month, int& day);
// A date as the tree shows it: "1 January 2003" (the month in the
// language of the time locale).
std::string LongDateLabel(int year, int month, int day);

// Builds the whole tree: the root, the pending queue of dataRoot (none when
// empty) and the areas registered in the collection.
std::unique_ptr<AreaNode> LoadAreaTree(eRegKeyType collection, const std::string& dataRoot);
// Removes what a viewer killed part-way left in the areas of the tree:
// messages being written into a folder area or the pending queue, and day
// files being rewritten in a band's folder (leftovers.h).
void RemoveAreaLeftovers(const AreaNode& root);
// The areas below an open key, appended to parent.
void LoadAreas(CRegistry& key, AreaNode& parent, int depth = 0);

}  // namespace avwr
