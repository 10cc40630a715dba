#pragma once
// The two texts a paired or pairing browser sends, read without touching the session: the
// "vl_pair" cookie in a Cookie header and the pass-code body of the pairing POST.
#include <optional>
#include <string>
#include <string_view>

namespace dorivo {

// The value of the one "vl_pair" cookie in a Cookie header value (parts split at ';', blanks
// and tabs around each part ignored); nullopt when there is none, or more than one, since then
// neither is trusted. The view points into `cookieHeader`.
std::optional<std::string_view> findPairCookie(std::string_view cookieHeader);

// The Set-Cookie value that hands a paired browser its token: the "vl_pair" cookie, for this
// origin only, out of reach of scripts and of other sites' requests.
std::string pairCookieValue(std::string_view token);

// The code of a pairing body, which must be exactly {"code": string}. Throws runtime_error
// (JsonError or the UTF-8 error) otherwise.
std::string parsePairCode(std::string_view body);

}  // namespace dorivo
