#pragma once
// The strict HTTP/1.1 request head parser and its character classes.
#include <cstdint>
#include <string>
#include <string_view>

namespace dorivo {

// One parsed request head. Text is the bytes as received.
struct Request {
  std::string method;       // as sent, case kept
  std::string target;       // as sent, not decoded
  std::string host;         // trimmed, lower-cased; empty when absent
  std::string origin;       // trimmed, case kept; empty when absent
  std::string contentType;  // trimmed, lower-cased, parameters included
  std::string expect;       // trimmed, lower-cased
  std::string cookie;       // trimmed, case kept, the whole value
  std::string fetchSite;    // Sec-Fetch-Site, trimmed, lower-cased; empty when absent;
                            // kSeveralFetchSites when sent more than once
  std::uint64_t contentLength = 0;  // clamped to kContentLengthClamp; 0 when absent
  bool keepAlive = false;   // the connection may carry another request after this one
  bool chunked = false;     // Transfer-Encoding: chunked
  // A browser loading a page to show it: Sec-Fetch-Mode "navigate", or, from a browser that
  // sends no Sec-Fetch-Mode, an Accept that names text/html. Only the choice between a plain
  // refusal and a page that explains it depends on this.
  bool navigation = false;
};

// `fetchSite` of a request that sent Sec-Fetch-Site more than once: never "same-origin".
inline constexpr std::string_view kSeveralFetchSites = "several";

// One more than the largest body any handler accepts, so an over-long value is still refused.
inline constexpr std::uint64_t kContentLengthClamp = 8388609;

// Parses a head: the request line and header lines, each ending in CRLF, without the empty
// line. False on any rejection; the fields filled so far stay (the caller looks at `method`).
bool parseRequestHead(std::string_view head, Request& request);

// Whether the request only reads: GET or HEAD.
inline bool isGetOrHead(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

// A non-empty run of RFC 9110 tchar.
bool isToken(std::string_view text);
// Removes space, TAB, CR and LF at both ends.
std::string_view trimSpace(std::string_view text);
// A-Z to a-z; every other byte, non-ASCII included, unchanged.
std::string asciiLower(std::string_view text);

}  // namespace dorivo
