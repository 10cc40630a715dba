#pragma once
// The statuses this server sends, as a type: a status without a reason phrase cannot be written.
#include <cstdint>
#include <string>
#include <string_view>

namespace dorivo {

enum class Status : std::uint16_t {
  Continue = 100,
  Ok = 200,
  Accepted = 202,
  NoContent = 204,
  SeeOther = 303,
  BadRequest = 400,
  Unauthorized = 401,
  Forbidden = 403,
  NotFound = 404,
  MethodNotAllowed = 405,
  Conflict = 409,
  ContentTooLarge = 413,
  UnsupportedMediaType = 415,
  ExpectationFailed = 417,
  RequestHeaderFieldsTooLarge = 431,
  InternalServerError = 500,
  ServiceUnavailable = 503,
};

// The number on the wire (404 for NotFound).
constexpr int statusCode(Status status) { return static_cast<int>(status); }

// The reason phrase ("Not Found" for NotFound).
std::string_view reasonPhrase(Status status);
// The whole status text: code, space, reason ("404 Not Found").
std::string statusText(Status status);

}  // namespace dorivo
