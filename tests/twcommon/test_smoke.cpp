/*
 * A minimal check that the library links: one wildcard match.
 */
#include <gtest/gtest.h>
#include "utilities.h"
TEST(Smoke, Builds) { EXPECT_TRUE(tw::WildcardMatch("abc", "a*")); }
