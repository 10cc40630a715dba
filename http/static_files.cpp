#include "http/static_files.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <optional>

#include "http/responses.h"
#include "platform/files.h"
#include "text/text.h"

namespace dorivo {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Works on UTF-8 bytes and on native path code units alike: only ASCII is compared.
template <typename Char>
bool isHeadersName(std::basic_string_view<Char> segment) {
  constexpr std::string_view name = "_headers";
  if (segment.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    Char c = segment[i];
    if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    if (c != static_cast<Char>(name[i])) return false;
  }
  return true;
}

template <typename Char>
bool anyHeadersSegment(std::basic_string_view<Char> path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != Char('/') && path[end] != Char('\\')) ++end;
    if (isHeadersName(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

struct OpenedFile {
  platform::File file;
  std::uint64_t size = 0;
};

// The file at folder.root + relative, opened only when it is a regular file whose final path
// stays inside the root (links and junctions that lead out are refused) and does not reach the
// rules file under another name. The final path is that of the opened file (its own name when no
// link was on the way, else the handle's answer), so the file checked is the file sent, whatever
// happens to the name meanwhile.
std::optional<OpenedFile> openInside(const ServedFolder& folder, const std::string& relative) {
  std::filesystem::path relativePath(toWide(relative));
  relativePath.make_preferred();
  std::filesystem::path full = folder.root;
  full += relativePath;

  platform::SystemError error;
  platform::FileInfo info;
  std::filesystem::path finalPath;
  OpenedFile opened{platform::File::openReadFinal(full, error, info, finalPath)};
  if (!opened.file.isOpen() || info.directory) return std::nullopt;
  opened.size = info.size;

  const auto& root = folder.root.native();
  const auto& actual = finalPath.native();
  if (actual.size() <= root.size() || actual.compare(0, root.size(), root) != 0) return std::nullopt;
  using NativeView = std::basic_string_view<std::filesystem::path::value_type>;
  if (anyHeadersSegment(NativeView(actual).substr(root.size()))) return std::nullopt;
  return opened;
}

// The head and the file's bytes. A file that fits one piece is read first and leaves with its
// head in one send; a larger one is streamed after it. A file that shrank since it was sized
// ends the answer short (the head and what could be read go out); the connection then ends.
bool sendHeadAndFile(Client& client, std::string_view head, platform::File& file, std::uint64_t size) {
  if (size > kFilePieceBytes) return client.sendFile(head, file, size);
  char body[kFilePieceBytes];
  std::size_t have = 0;
  bool whole = true;
  while (have < size) {
    const std::optional<std::size_t> got = file.read(body + have, static_cast<std::size_t>(size) - have);
    if (!got || *got == 0) {
      whole = false;
      break;
    }
    have += *got;
  }
  const std::string_view pieces[] = {head, std::string_view(body, have)};
  return client.send(pieces, std::numeric_limits<std::uint64_t>::max(), nullptr) && whole;
}

}  // namespace

std::string_view contentTypeFor(std::string_view extension) {
  static const std::map<std::string, std::string_view, std::less<>> table = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
  };
  std::string key(extension);
  std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
  auto found = table.find(key);
  return found != table.end() ? found->second : std::string_view("application/octet-stream");
}

std::string_view extensionOf(std::string_view name) {
  std::size_t slash = name.find_last_of("/\\");
  std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (segment == "." || segment == "..") return {};
  if (dot == 0) return {};  // ".env": its only dot leads
  return segment.substr(dot);
}

bool hasHeadersSegment(std::string_view relativePath) { return anyHeadersSegment(relativePath); }

std::vector<std::string> fileCandidates(std::string_view requestPath) {
  std::string_view relative = requestPath;
  if (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  if (relative.empty()) return {"index.html"};
  if (hasHeadersSegment(relative)) return {};
  // Only the root gets an index file; "/help/" tries help.html, then a file named help.
  if (extensionOf(relative).empty()) return {std::string(relative) + ".html", std::string(relative)};
  return {std::string(relative)};
}

bool hasServableFile(const ServedFolder& folder, std::string_view requestPath) {
  for (const std::string& candidate : fileCandidates(requestPath)) {
    try {
      if (openInside(folder, candidate)) return true;
    } catch (const std::exception&) {
      // a name that is not valid UTF-8 names no file
    }
  }
  return false;
}

bool serveFile(Client& client, const ServedFolder& folder, std::string_view requestPath,
               bool headOnly, bool keepAlive) {
  for (const std::string& candidate : fileCandidates(requestPath)) {
    std::optional<OpenedFile> opened;
    try {
      opened = openInside(folder, candidate);
    } catch (const std::exception&) {
      opened.reset();  // a name that is not valid UTF-8 names no file
    }
    if (!opened) continue;
    // The type follows the file that answers ("/page" from page.html is HTML); the header rules
    // follow the path that was asked for.
    const std::string head = buildResponseHead({.status = Status::Ok,
                                                .contentType = contentTypeFor(extensionOf(candidate)),
                                                .contentLength = opened->size,
                                                .keepAlive = keepAlive,
                                                .rules = &folder,
                                                .rulesPath = requestPath});
    if (headOnly) return client.send(head);
    return sendHeadAndFile(client, head, opened->file, opened->size);
  }
  return sendText(client, {.status = Status::NotFound, .keepAlive = keepAlive, .rules = &folder, .rulesPath = requestPath},
                  headOnly);
}

}  // namespace dorivo
