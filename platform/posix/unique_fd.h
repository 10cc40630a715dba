#pragma once
// An owned POSIX file descriptor (-1 when empty). Include only from POSIX-only sources.
#include <unistd.h>

#include "platform/unique_handle.h"

namespace dorivo::platform {

struct FdTraits {
  using Type = int;
  static Type empty() noexcept { return -1; }
  static void close(Type value) noexcept { ::close(value); }
};

using UniqueFd = UniqueAny<FdTraits>;

}  // namespace dorivo::platform
