#include "platform/key_names.h"

#include <gtest/gtest.h>

namespace dorivo::platform {
namespace {

TEST(KeyNamesTest, KnownKeysHaveNamesAndUnassignedCodesHaveNone) {
  struct Case {
    unsigned vk;
    bool named;
  };
  const Case cases[] = {
      {0x41, true},   // A
      {0x71, true},   // F2
      {0x25, true},   // left arrow, an extended key
      {0x2E, true},   // Delete, an extended key
      {0x6F, true},   // keypad divide, an extended key
      {0x07, false},  // unassigned
      {0x0A, false},  // reserved
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.vk);
    EXPECT_EQ(!keyNameText(row.vk).empty(), row.named);
  }
  EXPECT_EQ(keyNameText(0x41), u"A");
  // Delete shares its scan code with the keypad's decimal point; only the extended-key bit
  // tells them apart.
  EXPECT_NE(keyNameText(0x2E), keyNameText(0x6E));
}

}  // namespace
}  // namespace dorivo::platform
