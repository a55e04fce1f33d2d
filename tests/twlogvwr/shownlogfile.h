// A day file of given lines, written to a temporary folder and shown
// whole through a filter: the fixture of the tests that read a shown log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shownlog.h"
#include "testsupport.h"

struct ShownLogFile {
  ShownLogFile(const std::vector<std::string>& lines, const EventFilter& filter = EventFilter()) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    hmtest::WriteFile(dir / "hm.log", bytes);
    EXPECT_EQ(log.Open(dir / "hm.log", "Yesterday", filter), TailState::Shown);
    log.WaitComplete();
    log.Tick();
  }
  hmtest::TempDir dir;
  ShownLog log;
};
