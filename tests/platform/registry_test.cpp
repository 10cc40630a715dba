#include "platform/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system.h"
#include "platform/temp_folder.h"

namespace dorivo::platform {
namespace {

bool isNotFound(const SystemError& error) {
  return error.kind == SysError::FileNotFound || error.kind == SysError::PathNotFound;
}

std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Works under a key of its own, never the real Run key. On POSIX the stand-in store is pointed
// at a temporary folder so the test leaves nothing in the user's configuration.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedStoreDir = environmentVariable(storeVariable);
    ASSERT_TRUE(setEnvironmentVariable(storeVariable, store.path().u16string()));
  }
  void TearDown() override {
    deleteUserKeyTree(testKey);
    setEnvironmentVariable(storeVariable, savedStoreDir);
  }

  const std::u16string storeVariable = u"DORIVO_REGISTRY_DIR";
  std::optional<std::u16string> savedStoreDir;
  test::TempFolder store;
  const std::u16string testKey = u"Software\\DorivoTest\\" + ascii(test::randomHex());
  const std::u16string runKey = testKey + u"\\Run";
};

TEST_F(RegistryTest, SetQueryDeleteRoundTrip) {
  EXPECT_TRUE(isNotFound(queryUserValue(runKey, u"Dorivo")));

  const std::u16string command = u"\"C:\\アプリ\\Dorivo.exe\" --background";
  SystemError set = setUserStringValue(runKey, u"Dorivo", command);
  ASSERT_FALSE(set) << "code " << set.code;
  EXPECT_FALSE(queryUserValue(runKey, u"Dorivo"));
  EXPECT_FALSE(queryUserValue(runKey, u"DORIVO")) << "value names ignore case";
  EXPECT_TRUE(isNotFound(queryUserValue(runKey, u"Other")));

  // Setting again overwrites; the value stays present.
  EXPECT_FALSE(setUserStringValue(runKey, u"Dorivo", u"x"));
  EXPECT_FALSE(queryUserValue(runKey, u"Dorivo"));

  SystemError removed = deleteUserValue(runKey, u"Dorivo");
  ASSERT_FALSE(removed) << "code " << removed.code;
  EXPECT_TRUE(isNotFound(queryUserValue(runKey, u"Dorivo")));

  // The second delete finds nothing, which callers take as already done.
  SystemError again = deleteUserValue(runKey, u"Dorivo");
  EXPECT_TRUE(isNotFound(again)) << "code " << again.code;
}

TEST_F(RegistryTest, MissingKeyPathIsNotFound) {
  const std::u16string missing = testKey + u"\\Missing\\Deeper";
  SystemError query = queryUserValue(missing, u"Dorivo");
  EXPECT_TRUE(isNotFound(query)) << "code " << query.code;
  SystemError removed = deleteUserValue(missing, u"Dorivo");
  EXPECT_TRUE(isNotFound(removed)) << "code " << removed.code;
}

}  // namespace
}  // namespace dorivo::platform
