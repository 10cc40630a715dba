#include "http/status.h"

namespace dorivo {

std::string_view reasonPhrase(Status status) {
  switch (status) {
    case Status::Continue: return "Continue";
    case Status::Ok: return "OK";
    case Status::Accepted: return "Accepted";
    case Status::NoContent: return "No Content";
    case Status::SeeOther: return "See Other";
    case Status::BadRequest: return "Bad Request";
    case Status::Unauthorized: return "Unauthorized";
    case Status::Forbidden: return "Forbidden";
    case Status::NotFound: return "Not Found";
    case Status::MethodNotAllowed: return "Method Not Allowed";
    case Status::Conflict: return "Conflict";
    case Status::ContentTooLarge: return "Content Too Large";
    case Status::UnsupportedMediaType: return "Unsupported Media Type";
    case Status::ExpectationFailed: return "Expectation Failed";
    case Status::RequestHeaderFieldsTooLarge: return "Request Header Fields Too Large";
    case Status::InternalServerError: return "Internal Server Error";
    case Status::ServiceUnavailable: return "Service Unavailable";
  }
  // Only a number cast into the enum by force gets here; the server never writes one, and a
  // head with it would still parse as a status line.
  return "Unknown";
}

std::string statusText(Status status) {
  std::string text = std::to_string(statusCode(status));
  text.push_back(' ');
  text.append(reasonPhrase(status));
  return text;
}

}  // namespace dorivo
