#include "app/instance_name.h"

#include <vector>

#include "platform/files.h"

namespace dorivo {
namespace {

bool isDriveLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool hasDrive(std::u16string_view path) {
  return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':';
}

// Length of the root name: "C:", "\\server", or a "\\?\" / "\\.\" prefix with the drive or
// server that follows it. 0 for a path without one.
std::size_t rootNameLength(std::u16string_view path) {
  if (path.size() >= 4 && path[0] == u'\\' && path[1] == u'\\' &&
      (path[2] == u'?' || path[2] == u'.') && path[3] == u'\\') {
    std::u16string_view rest = path.substr(4);
    if (hasDrive(rest)) return 6;
    return 4;
  }
  if (path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'\\') {
    std::size_t end = path.find(u'\\', 2);
    return end == std::u16string_view::npos ? path.size() : end;
  }
  if (hasDrive(path)) return 2;
  return 0;
}

std::u16string unifySeparators(std::u16string_view path) {
  std::u16string result(path);
  for (char16_t& c : result) {
    if (c == u'/') c = u'\\';
  }
  return result;
}

// The root of an absolute Windows path ("C:" or "\\server\share"), without a final separator.
std::u16string rootOf(std::u16string_view absolute) {
  std::size_t nameLength = rootNameLength(absolute);
  if (nameLength >= 3 && absolute[0] == u'\\' && absolute[2] != u'?' && absolute[2] != u'.') {
    // "\\server" is followed by the share name, which belongs to the root as well.
    std::size_t shareEnd = absolute.find(u'\\', nameLength + 1);
    return std::u16string(absolute.substr(0, shareEnd));
  }
  return std::u16string(absolute.substr(0, nameLength));
}

char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// The lexical normal form; `foldedDotsKeepSeparator` tells whether a final "." or ".." leaves a
// separator behind ("a\b\.." -> "a\", as std::filesystem does) or not ("a", as the system's
// full-path resolution does).
std::u16string normalize(std::u16string_view input, bool foldedDotsKeepSeparator) {
  if (input.empty()) return {};
  std::u16string path = unifySeparators(input);
  std::size_t nameLength = rootNameLength(path);
  std::u16string rootName = path.substr(0, nameLength);
  std::size_t pos = nameLength;
  bool rootDirectory = pos < path.size() && path[pos] == u'\\';
  while (pos < path.size() && path[pos] == u'\\') ++pos;

  std::vector<std::u16string_view> names;
  std::u16string_view rest = std::u16string_view(path).substr(pos);
  bool trailingSeparator = !rest.empty() && rest.back() == u'\\';
  while (!rest.empty()) {
    std::size_t end = rest.find(u'\\');
    names.push_back(rest.substr(0, end));
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end);
    while (!rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
  }

  std::vector<std::u16string_view> kept;
  bool lastFolded = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::u16string_view name = names[i];
    bool last = i + 1 == names.size();
    if (name == u".") {
      lastFolded = last;
    } else if (name == u"..") {
      if (!kept.empty() && kept.back() != u"..") {
        kept.pop_back();
        lastFolded = last;
      } else if (!rootDirectory) {
        kept.push_back(name);
      }
      // Above a root directory there is nothing: "C:\.." is "C:\".
    } else {
      kept.push_back(name);
    }
  }
  if (lastFolded && foldedDotsKeepSeparator) trailingSeparator = true;

  std::u16string result = rootName;
  if (rootDirectory) result += u'\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += u'\\';
    result += kept[i];
  }
  if (kept.empty()) {
    if (result.empty()) result = u".";
    return result;
  }
  // A path that ends in ".." names that folder itself, without a separator after it.
  if (trailingSeparator && kept.back() != u"..") result += u'\\';
  return result;
}

}  // namespace

std::u16string windowsLexicalNormal(std::u16string_view input) { return normalize(input, true); }

std::u16string windowsFullPath(std::u16string_view input, std::u16string_view currentDirectory) {
  std::u16string path = unifySeparators(input);
  std::u16string current = unifySeparators(currentDirectory);
  std::u16string full;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    full = path;  // UNC or device path: already absolute
  } else if (hasDrive(path) && path.size() >= 3 && path[2] == u'\\') {
    full = path;
  } else if (hasDrive(path)) {
    // "D:name" is relative to the current directory of drive D:. Only the current drive's one is
    // known here; another drive's is its root.
    if (hasDrive(current) && upperAscii(current[0]) == upperAscii(path[0])) {
      full = current + u'\\' + path.substr(2);
    } else {
      full = path.substr(0, 2) + u'\\' + path.substr(2);
    }
  } else if (!path.empty() && path[0] == u'\\') {
    full = rootOf(current) + path;
  } else {
    full = current + u'\\' + path;
  }
  return windowsLexicalNormal(normalize(full, false));
}

std::uint64_t fnv1a64(std::u16string_view units) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char16_t unit : units) {
    hash ^= static_cast<std::uint64_t>(unit);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::u16string instanceNameOfCanonical(std::u16string_view canonical) {
  static constexpr char16_t digits[] = u"0123456789abcdef";
  std::uint64_t hash = fnv1a64(canonical);
  std::u16string name = u"Dorivo-";
  for (int shift = 60; shift >= 0; shift -= 4) name += digits[(hash >> shift) & 0xf];
  return name;
}

std::filesystem::path canonicalDataFolder(const std::filesystem::path& dataDir) {
  std::filesystem::path path(machineFullPath(dataDir.u16string()));

  while (path != path.root_path() && !path.has_filename()) {
    std::filesystem::path parent = path.parent_path();
    if (parent == path) break;
    path = parent;
  }

  // The folder may not exist yet (first start): resolve the deepest part that does, so the name
  // stays the same once it is created.
  std::filesystem::path probe = path;
  std::filesystem::path tail;
  while (!probe.empty()) {
    platform::SystemError error;
    platform::File file = platform::File::openAttributes(probe, error);
    if (file.isOpen()) {
      std::optional<std::filesystem::path> finalPath = file.finalPath();
      if (finalPath && !finalPath->empty()) {
        path = tail.empty() ? *finalPath : *finalPath / tail;
      }
      break;
    }
    if (probe == probe.root_path()) break;
    std::filesystem::path parent = probe.parent_path();
    if (parent == probe) break;
    tail = tail.empty() ? probe.filename() : probe.filename() / tail;
    probe = parent;
  }
  return path;
}

std::u16string instanceNameFor(const std::filesystem::path& dataDir) {
  return instanceNameOfCanonical(lowerInvariant(canonicalDataFolder(dataDir).u16string()));
}

}  // namespace dorivo
