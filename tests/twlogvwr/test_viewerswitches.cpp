// InstanceEventFor: which switch names the single-instance event.
#include <gtest/gtest.h>

#include "viewerswitches.h"

// Each row pairs a command line with the event name InstanceEventFor gives: case is ignored, a
// switch matches even inside a word, no switch gives an empty name, and with two switches the
// table's order decides, not their order on the line.
TEST(ViewerSwitches, Table) {
  struct Row {
    const char* line;
    const char* event;
  };
  const Row rows[] = {
      {"twlogvwr", ""},
      {"twlogvwr -hmpr", "Hollowmere Pro Log File Viewer Event"},
      {"twlogvwr -HMPR", "Hollowmere Pro Log File Viewer Event"},
      {"twlogvwr x-hmprx", "Hollowmere Pro Log File Viewer Event"},  // anywhere
      {"twlogvwr -kestrin", "Kestrin Log File Viewer Event"},
      {"twlogvwr -hmpr -Tarnwick", "Tarnwick Log File Viewer Event"},  // first in the table wins
      {"twlogvwr -kestrin -hmpr", "Kestrin Log File Viewer Event"},
  };
  for (const Row& row : rows) EXPECT_EQ(InstanceEventFor(row.line), row.event) << row.line;
}
