// The shared scratch folder, and what the Windows run of the tests cannot show.
#pragma once

#include "quenmar/testing/fixtures.hpp"

namespace quenmar::security::testing {

// The scratch folder and file read every test program shares.
using quenmar::fixtures::read_file;
using quenmar::fixtures::TempDir;

}  // namespace quenmar::security::testing

namespace quenmar::security::testing {

// Whether the tests run as the Windows build (under Wine here).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// What Wine cannot show: the test skips on Windows with the reason printed.
#define QUENMAR_SKIP_ON_WINDOWS(reason)                                 \
  do {                                                                  \
    if (::quenmar::security::testing::kWindows) GTEST_SKIP() << reason; \
  } while (false)

inline constexpr const char* kNoLinksUnderWine =
    "Wine makes no symbolic links (CreateSymbolicLinkW succeeds and makes nothing)";

}  // namespace quenmar::security::testing
