#pragma once
// A served folder's static files: the candidate files for a request path, the content type
// table, and the sender that streams one file (or a 404) with the folder's header rules.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/header_rules.h"
#include "http/listener.h"

namespace dorivo {

// The table lookup for an extension with its dot (".PNG" and ".png" alike); "" is the
// extensionless name. Unknown extensions give "application/octet-stream".
std::string_view contentTypeFor(std::string_view extension);

// The extension of the last segment of a '/' or '\' separated name: from its last '.' to the
// end; "" when there is none, for a segment whose only dot leads (".env"), and for "." and "..".
std::string_view extensionOf(std::string_view name);

// True when any segment, split at '/' and '\', is "_headers" in any letter case.
bool hasHeadersSegment(std::string_view relativePath);

// The relative files to try for a decoded request path, in order, with '/' separators: "/"
// gives index.html; an extensionless name gives name.html first, then name. Empty when the path
// is refused (a _headers segment).
std::vector<std::string> fileCandidates(std::string_view requestPath);

// Sends 200 with the first candidate that opens as a regular file whose final path lies inside
// folder.root, or the folder's plain 404. `requestPath` is checkUrlPath's result. Gives true when
// the whole answer went out (the connection may then be kept alive).
bool serveFile(Client& client, const ServedFolder& folder,
               std::string_view requestPath, bool headOnly, bool keepAlive);

// True when serveFile would answer `requestPath` with a file of the folder rather than a 404.
bool hasServableFile(const ServedFolder& folder, std::string_view requestPath);

// The most a file read takes at once; files are streamed, never held whole.
inline constexpr std::size_t kFilePieceBytes = 16384;

}  // namespace dorivo
