// SPDX-License-Identifier: Apache-2.0
// The library's version text against the header's macros and the build's project version.
#include <gtest/gtest.h>

#include <string>

#include "stavelin.h"

namespace {

TEST(Version, TextIsTheHeaderMacrosAndTheProjectVersion) {
  const std::string expected = std::to_string(STAVELIN_VERSION_MAJOR) + "." +
                               std::to_string(STAVELIN_VERSION_MINOR) + "." +
                               std::to_string(STAVELIN_VERSION_PATCH);
  ASSERT_NE(sv_version(), nullptr);
  EXPECT_EQ(std::string(sv_version()), expected);
  EXPECT_EQ(std::string(sv_version()), STAVELIN_PROJECT_VERSION);
  // The same static text every time, so a host may keep the pointer.
  EXPECT_EQ(sv_version(), sv_version());
}

}  // namespace
