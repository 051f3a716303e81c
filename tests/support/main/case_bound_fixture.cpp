// A case that outlives its bound, for the check that the suites' main ends it and names it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(CaseBound, AWaitWithoutEnd) { std::this_thread::sleep_for(std::chrono::seconds(60)); }
