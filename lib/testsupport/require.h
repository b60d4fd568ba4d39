// require: a test's preconditions. The set-up installs every tool and starts every server a test needs,
// so under CI=true a missing one fails the test; elsewhere the test skips, saying what is missing. A
// machine setting no test can change (a kernel's choice) skips everywhere and says it is one.
//
//   ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
//   if (!render) ZV_MISSING("pdftoppm is not installed");
//   ZV_SKIP_FOR_MACHINE("transparent huge pages are not set to madvise");
// Each returns from the test body, SetUp or any other function returning void.
#pragma once

#include <gtest/gtest.h>

namespace lib::testsupport {

// Returns whether the tests run under CI=true.
bool InCI();

}  // namespace lib::testsupport

// Fails (CI=true) or skips the test: what it needs is missing.
#define ZV_MISSING(missing)                            \
    do {                                               \
        if (::lib::testsupport::InCI()) {              \
            GTEST_FAIL() << "CI=true but " << missing; \
        } else {                                       \
            GTEST_SKIP() << missing;                   \
        }                                              \
    } while (0)

// ZV_MISSING unless the condition holds.
#define ZV_REQUIRE_OR_SKIP(condition, missing) \
    do {                                       \
        if (!(condition)) ZV_MISSING(missing); \
    } while (0)

#define ZV_SKIP_FOR_MACHINE(setting)                          \
    do {                                                      \
        GTEST_SKIP() << "the machine's setting: " << setting; \
    } while (0)
