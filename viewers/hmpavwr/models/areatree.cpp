// AreaTree: reading the registered areas into nodes, their labels and
// sources.
#include "areatree.h"

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <ctime>
#include <tuple>

#include "archivefilemessagesource.h"
#include "foldermessagesource.h"
#include "leftovers.h"
#include "textcase.h"
#include "twsystem.h"
#include "utilities.h"

namespace avwr {

namespace {

// A day file of a band. It is dated only when its name parses against the area's format, and dated
// files sort before the others.
struct DayChild {
  std::string name;
  bool dated = false;
  int year = 0, month = 0, day = 0;
};

// Recurses into each sub-folder before appending it, so the tree keeps name order at each level.
// folder must end in "/" because names are joined straight onto it. Every sub-folder gets its own
// source with the same pattern and format.
void AddSubfolders(AreaNode& node, const std::string& pattern, const std::string& folder, const std::string& format,
                   int depth) {
  if (depth >= kMaxAreaDepth) return;
  std::vector<std::string> names;
  for (TWDir dir(folder.c_str(), "*"); !dir.atEnd(); dir.moveNext()) {
    std::string name = dir.fileName();
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Folders only, never through a symbolic link (a loop would never end).
    if (::lstat((folder + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  // Sorting makes the children's order independent of the order the directory is read in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto child = std::make_unique<AreaNode>();
    child->label = name;
    child->image = kRootImage;
    child->kind = AreaKind::SubFolder;
    const std::string sub = folder + name + "/";
    child->source = std::make_unique<FolderMessageSource>(sub, pattern, format);
    AddSubfolders(*child, pattern, sub, format, depth + 1);
    node.children.push_back(std::move(child));
  }
}

}  // namespace

// Walks the format with i and the name with at. Example: format "d%02d%02d%02d" against "d030115"
// gives 3, 1 and 15, so the date is 15 January 2003. Characters of name left after the format ends
// are not checked.
bool ParseAreaDate(const std::string& name, const std::string& format, int& year, int& month, int& day) {
  int values[3] = {0, 0, 0};
  int count = 0;
  size_t at = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      // Literal characters compare without regard to case, one at a time.
      if (at >= name.size() || tw::LowerCopy(std::string(1, name[at])) != tw::LowerCopy(std::string(1, format[i])))
        return false;
      ++at;
      continue;
    }
    ++i;
    // "%%" in the format must meet a "%" in the name.
    if (i < format.size() && format[i] == '%') {
      if (at >= name.size() || name[at] != '%') return false;
      ++at;
      continue;
    }
    int width = 0;
    // A width of more than one digit is refused below; reading it stops
    // growing there, so a long run of digits cannot overflow.
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
      if (width <= 9) width = width * 10 + (format[i] - '0');
    // Only 'd' may follow a width, and a fourth number is refused.
    if (i >= format.size() || format[i] != 'd' || count >= 3 || width > 9) return false;
    int value = 0, digits = 0;
    // With no width, reading stops after nine digits, which keeps value inside an int.
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && (width == 0 || digits < width) && digits < 9) {
      value = value * 10 + (name[at++] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    values[count++] = value;
  }
  if (count != 3) return false;
  const int yy = values[0];
  // Example: 3 gives 2003, 99 gives 1999, and 2003 stays 2003.
  year = yy >= 100 ? yy : (yy >= 50 ? 1900 + yy : 2000 + yy);
  month = values[1];
  day = values[2];
  // Days up to 31 pass for any month, so 31 February is accepted.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string LongDateLabel(int year, int month, int day) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Noon, with tm_isdst left for mktime to decide, keeps a daylight-saving shift from moving the
  // date to another day.
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  mktime(&tm);
  char buf[128];
  if (strftime(buf, sizeof buf, "%e %B %Y", &tm) == 0) return {};
  std::string s = buf;
  // "%e" pads a one-digit day with a space (" 1 January 2003"), which is stripped here.
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

// Each sub-key of key becomes a node, whatever its Type. Its own sub-keys are loaded below it
// after its folders or day files.
void LoadAreas(CRegistry& key, AreaNode& parent, int depth) {
  if (depth >= kMaxAreaDepth) return;
  std::string subkey;
  for (unsigned long i = 0; key.EnumKey(i, subkey); ++i) {
    CRegistry area;
    if (!area.OpenKey(key, subkey.c_str(), false)) continue;
    auto node = std::make_unique<AreaNode>();
    int icon = 0;
    area.QueryValue("Icon", icon);
    node->image = icon;
    // Without DisplayName, the node is labelled with the key's name.
    if (!area.QueryValue("DisplayName", node->label)) node->label = subkey;
    std::string data, file, parse;
    unsigned int type = 0;
    area.QueryValue("Data", data);
    area.QueryValue("Type", type);
    area.QueryValue("File", file);
    area.QueryValue("Parse", parse);
    // The format is lower-cased here and the file name at the parse below, so the date is read
    // without regard to case.
    parse = tw::LowerCopy(parse);
    // An empty folder would be the file-system root: such an area shows,
    // without messages.
    const bool hasFolder = !data.empty();
    std::string folder = data;
    if (hasFolder && folder.back() != '/') folder += '/';
    switch (type) {
      // Groups get an empty source. Folder and day-file areas without a folder keep a null source.
      case 0:
        node->kind = AreaKind::Group;
        node->source = std::make_unique<EmptyMessageSource>();
        break;
      case 1:
        node->kind = AreaKind::Folder;
        if (hasFolder) node->source = std::make_unique<FolderMessageSource>(folder, file, parse);
        break;
      case 3:
        node->kind = AreaKind::FolderTree;
        if (hasFolder) {
          node->source = std::make_unique<FolderMessageSource>(folder, file, parse);
          AddSubfolders(*node, file, folder, parse, depth + 1);
        }
        break;
      case 2: {
        node->kind = AreaKind::DayFiles;
        if (!hasFolder) break;
        // The band lists every day file of its folder.
        node->source = std::make_unique<ArchiveFileMessageSource>(folder, file);
        std::vector<DayChild> days;
        for (TWDir dir(folder.c_str(), file.c_str()); !dir.atEnd(); dir.moveNext()) {
          // Directories are skipped, and each name is checked against the pattern again before it
          // is kept.
          if (dir.isDir() || !tw::WildcardMatch(std::string(dir.fileName()), file.c_str())) continue;
          DayChild d;
          d.name = dir.fileName();
          d.dated = !parse.empty() && ParseAreaDate(tw::LowerCopy(d.name), parse, d.year, d.month, d.day);
          days.push_back(d);
        }
        // Dated files come first, by date; files with the same date, and all undated ones, go by
        // name.
        std::sort(days.begin(), days.end(), [](const DayChild& a, const DayChild& b) {
          if (a.dated != b.dated) return a.dated;
          if (a.dated && (a.year != b.year || a.month != b.month || a.day != b.day))
            return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
          return a.name < b.name;
        });
        for (const DayChild& d : days) {
          auto child = std::make_unique<AreaNode>();
          child->label = d.dated ? LongDateLabel(d.year, d.month, d.day) : d.name;
          // When the date label cannot be formatted, the file's name is shown instead.
          if (child->label.empty()) child->label = d.name;
          child->image = icon;
          child->kind = AreaKind::DayFile;
          child->source = std::make_unique<ArchiveFileMessageSource>(folder + d.name);
          node->children.push_back(std::move(child));
        }
        break;
      }
      default:
        node->kind = AreaKind::Unknown;
        break;
    }
    LoadAreas(area, *node, depth + 1);
    area.CloseKey();
    parent.children.push_back(std::move(node));
  }
}

std::unique_ptr<AreaNode> LoadAreaTree(eRegKeyType collection, const std::string& dataRoot) {
  auto root = std::make_unique<AreaNode>();
  root->label = "File Source";
  root->image = kRootImage;
  root->kind = AreaKind::Root;
  root->source = std::make_unique<EmptyMessageSource>();
  if (!dataRoot.empty()) {
    auto pending = std::make_unique<AreaNode>();
    pending->label = "Hollowmere Pro Pending Queue";
    pending->image = kPendingImage;
    pending->kind = AreaKind::Pending;
    // The pending queue comes before every registered area, as the root's first child.
    pending->source = std::make_unique<FolderMessageSource>(dataRoot + "/pending/", "*.msg", "msg%05x.msg");
    root->children.push_back(std::move(pending));
  }
  CRegistry key;
  if (key.OpenKey(collection, "twmsgvwr", "/Locations", false)) {
    LoadAreas(key, *root);
    key.CloseKey();
  }
  return root;
}

// Depth-first with an explicit stack. Folder sources get their part leftovers removed, and bands
// (non-empty folder) their rewrite leftovers. Single day files, whose folder is empty, are passed
// over.
void RemoveAreaLeftovers(const AreaNode& root) {
  std::vector<const AreaNode*> stack = {&root};
  while (!stack.empty()) {
    const AreaNode* node = stack.back();
    stack.pop_back();
    if (auto* folder = dynamic_cast<const FolderMessageSource*>(node->source.get()))
      RemovePartLeftovers(folder->folder());
    else if (auto* band = dynamic_cast<const ArchiveFileMessageSource*>(node->source.get());
             band && !band->folder().empty())
      RemoveRewriteLeftovers(band->folder());
    for (const auto& child : node->children) stack.push_back(child.get());
  }
}

}  // namespace avwr
