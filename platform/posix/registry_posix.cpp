#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/posix/system_error_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf16_posix.h"
#include "platform/registry.h"

namespace dorivo::platform {
namespace {

namespace fs = std::filesystem;

SystemError invalidName() { return errnoError(EINVAL); }

std::optional<fs::path> storeRoot() {
  if (const char* dir = std::getenv("DORIVO_REGISTRY_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir);
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    return fs::path(config) / "dorivo-registry";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".config" / "dorivo-registry";
  }
  return std::nullopt;
}

// One key or value name as a file name: ASCII letters folded to lowercase (registry names
// ignore case), then every byte outside [a-z0-9_-] as %XX, so no name can be ".", "..", contain
// a '/' or end in ".value". The unnamed default value is "@".
std::optional<std::string> encodeName(const std::u16string& name) {
  if (name.empty()) return std::string("@");
  std::u16string folded = name;
  for (char16_t& unit : folded) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  std::optional<std::string> utf8 = utf16ToUtf8(folded);
  if (!utf8) return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : *utf8) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-') {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(hex[byte >> 4]);
      encoded.push_back(hex[byte & 0xF]);
    }
  }
  return encoded;
}

// The folder of a key path; components are separated by backslashes and may not be empty.
std::optional<fs::path> keyFolder(const std::u16string& subKey) {
  std::optional<fs::path> folder = storeRoot();
  if (!folder) return std::nullopt;
  if (subKey.empty()) return folder;
  std::size_t start = 0;
  while (true) {
    std::size_t end = subKey.find(u'\\', start);
    std::u16string part = subKey.substr(start, end == std::u16string::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    std::optional<std::string> encoded = encodeName(part);
    if (!encoded) return std::nullopt;
    *folder /= *encoded;
    if (end == std::u16string::npos) return folder;
    start = end + 1;
  }
}

std::optional<fs::path> valueFile(const std::u16string& subKey, const std::u16string& valueName) {
  std::optional<fs::path> folder = keyFolder(subKey);
  std::optional<std::string> name = encodeName(valueName);
  if (!folder || !name) return std::nullopt;
  return *folder / (*name + ".value");
}

bool isFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

SystemError queryUserValue(const std::u16string& subKey, const std::u16string& valueName) {
  std::optional<fs::path> file = valueFile(subKey, valueName);
  if (!file) return invalidName();
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0) return errnoError(errno);
  return {};
}

SystemError setUserStringValue(const std::u16string& subKey, const std::u16string& valueName,
                               const std::u16string& data) {
  std::optional<fs::path> file = valueFile(subKey, valueName);
  std::optional<std::string> text = utf16ToUtf8(data);
  if (!file || !text) return invalidName();
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return errnoError(ec.value());
  // Write beside the value and rename over it, so a reader never sees half a value.
  std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(::gettid());
  fs::path temporary = file->parent_path() / (".tmp-" + suffix);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return errnoError(errno);
  ssize_t written = ::write(fd.get(), text->data(), text->size());
  if (written < 0 || static_cast<std::size_t>(written) != text->size()) {
    int err = written < 0 ? errno : EIO;
    ::unlink(temporary.c_str());
    return errnoError(err);
  }
  fd.reset();
  if (::rename(temporary.c_str(), file->c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return errnoError(err);
  }
  return {};
}

SystemError deleteUserValue(const std::u16string& subKey, const std::u16string& valueName) {
  std::optional<fs::path> file = valueFile(subKey, valueName);
  if (!file) return invalidName();
  if (!isFolder(file->parent_path())) return errnoError(ENOENT);
  if (::unlink(file->c_str()) != 0) return errnoError(errno);
  return {};
}

SystemError deleteUserKeyTree(const std::u16string& subKey) {
  if (subKey.empty()) return invalidName();
  std::optional<fs::path> folder = keyFolder(subKey);
  if (!folder) return invalidName();
  std::error_code ec;
  std::uintmax_t removed = fs::remove_all(*folder, ec);
  if (ec) return errnoError(ec.value());
  if (removed == 0) return errnoError(ENOENT);
  return {};
}

}  // namespace dorivo::platform
