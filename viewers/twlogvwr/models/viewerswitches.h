// The log viewer's command-line switches: each names the single-instance
// event of one product (a second start with it raises the first window);
// without one any number of copies run.
#pragma once

#include <string>
#include <string_view>

// The event of the first switch found (case-insensitive, anywhere in the
// command line, in the order "-tarnwick", "-kestrin", "-hmpr"); empty
// when there is none.
std::string InstanceEventFor(std::string_view commandLine);
