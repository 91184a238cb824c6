#pragma once
// For tests that need a real Secret Service: they run only inside
// tests/support/with-keyring.sh (registered with inkory_keyring_tests), which sets
// INKORY_TEST_KEYRING=1 next to a private bus and a throw-away keyring. Anywhere else they
// skip, so that they never read or write the keyring of the person running them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace inkory::test {

inline bool insideKeyringHarness()
{
  const char *flag = std::getenv("INKORY_TEST_KEYRING");
  return flag && std::strcmp(flag, "1") == 0;
}

}  // namespace inkory::test

// First statement of a keyring test.
#define INKORY_REQUIRE_TEST_KEYRING()                                               \
  do {                                                                              \
    if (!::inkory::test::insideKeyringHarness())                                    \
      GTEST_SKIP() << "needs the private keyring of tests/support/with-keyring.sh"; \
  } while (false)
