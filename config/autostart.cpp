#include "config/autostart.h"

#include <stdexcept>

#include "platform/registry.h"

namespace dorivo {
namespace {

bool isAbsence(const platform::SystemError& error) {
  return error.kind == platform::SysError::FileNotFound ||
         error.kind == platform::SysError::PathNotFound;
}

}  // namespace

// Backslashes are literal for CommandLineToArgvW except in front of a quote, where each pair
// gives one backslash; so only runs before a quote (inner or closing) are doubled.
std::u16string quoteArgument(std::u16string_view text) {
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

bool isAutostartOn(const std::u16string& runKey, std::u16string_view valueName) {
  const platform::SystemError error = platform::queryUserValue(runKey, std::u16string(valueName));
  if (!error) return true;
  if (isAbsence(error)) return false;
  throw std::runtime_error("自動で起動する設定を読めません");
}

void setAutostart(const std::u16string& runKey, const std::u16string& command, bool on,
                  std::u16string_view valueName) {
  const std::u16string name(valueName);
  const platform::SystemError error =
      on ? platform::setUserStringValue(runKey, name, command) : platform::deleteUserValue(runKey, name);
  if (!error || (!on && isAbsence(error))) return;
  throw std::runtime_error("自動で起動する設定を変えられません");
}

}  // namespace dorivo
