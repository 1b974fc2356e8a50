// Tests that need what only POSIX systems have (signals, a second user, a
// tmpfs, FIFOs, file modes) are compiled there alone; elsewhere each of them
// is still listed, and skips with the reason.
#pragma once

#include <gtest/gtest.h>

#define FWGUI_POSIX_ONLY_TEST(suite, name, why) \
    TEST(suite, name) { GTEST_SKIP() << "needs a POSIX system: " << why; }
