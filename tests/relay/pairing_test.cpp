#include "relay/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hub/settings_changes.h"
#include "relay/relay_test_support.h"
#include "text/text.h"

namespace dorivo {
namespace {

using test::RelayTest;
using test::Response;

const std::string kJson = "Content-Type: application/json\r\n";

TEST_F(RelayTest, LanRequestsBeforePairing) {
  start();
  struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::string headers;
    std::string status;
    std::string body;  // checked when not empty
  };
  const std::string origin = "Origin: " + lanOrigin() + "\r\n";
  const std::string navigate = "Sec-Fetch-Mode: navigate\r\n";
  const Row rows[] = {
      {"the page", "GET", "/", "", "200 OK", "pairing page"},
      {"the page by HEAD", "HEAD", "/", "", "200 OK", ""},
      {"its script", "GET", "/?asset=pair.js", "", "200 OK", "pairing script"},
      {"its style", "GET", "/?asset=pair.css", "", "200 OK", "pairing style"},
      {"its manifest", "GET", "/?asset=manifest.json", "", "200 OK", R"({"start_url":"/"})"},
      {"a longer query is the page", "GET", "/?asset=pair.js&x=1", "", "200 OK", "pairing page"},
      {"any other query is the page", "GET", "/?next=1", "", "200 OK", "pairing page"},
      {"a tool file", "GET", "/ipad.html", "", "401 Unauthorized", ""},
      {"the relay stream", "GET", "/__vaskel/relay", "", "401 Unauthorized", ""},
      {"a relay POST", "POST", "/__vaskel/relay", origin + kJson, "401 Unauthorized", ""},
      {"POST on the page", "POST", "/", "", "405 Method Not Allowed", ""},
      {"GET on the pairing path", "GET", "/__vaskel/pair", "", "405 Method Not Allowed", ""},
      {"a wrong cookie", "GET", "/ipad.html", "Cookie: vl_pair=0123\r\n", "401 Unauthorized", ""},
      {"the page library", "GET", "/__vaskel/lib/v1/dorivo.js", "", "401 Unauthorized", ""},
      // A tool page reloaded after its session, or an old shortcut: on to the pairing page.
      {"a tool page opened by the browser", "GET", "/ipad.html", navigate, "303 See Other", ""},
      {"the same by an older Safari", "GET", "/ipad.html", "Accept: text/html\r\n", "303 See Other", ""},
      {"a script of the tool", "GET", "/ipad.js", "Sec-Fetch-Mode: no-cors\r\n", "401 Unauthorized", ""},
      {"the stream opened by a page", "GET", "/__vaskel/relay", "Sec-Fetch-Mode: cors\r\n",
       "401 Unauthorized", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Response answer = lan(row.method, row.target, row.headers);
    EXPECT_EQ(answer.status, row.status);
    if (!row.body.empty()) {
      EXPECT_EQ(answer.body, row.body);
    }
  }
  EXPECT_EQ(lan("GET", "/ipad.html", navigate).header("Location"), "/");
  EXPECT_EQ(lan("GET", "/__vaskel/pair").header("Allow"), "POST");
  EXPECT_EQ(lan("POST", "/").header("Allow"), "GET, HEAD");
  EXPECT_EQ(lan("GET", "/").header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

  // Only the exact host: another name for the same address is refused before anything else.
  const std::string wrongHost = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(lanPort()) +
                                "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(test::parseResponse(test::roundTrip(lanPort(), wrongHost)).status, "403 Forbidden");
}

TEST_F(RelayTest, PairingBodyRefusalsCountNoTry) {
  start();
  const std::string origin = "Origin: " + lanOrigin() + "\r\n";
  struct Row {
    const char* name;
    std::string headers;
    std::string body;
    std::string status;
  };
  const Row rows[] = {
      {"no Origin", kJson, R"({"code":"AAAAAA"})", "403 Forbidden"},
      {"Origin with a slash", "Origin: " + lanOrigin() + "/\r\n" + kJson, R"({"code":"AAAAAA"})",
       "403 Forbidden"},
      {"foreign Origin", "Origin: http://evil.example\r\n" + kJson, R"({"code":"AAAAAA"})",
       "403 Forbidden"},
      {"plain text", origin + "Content-Type: text/plain\r\n", R"({"code":"AAAAAA"})",
       "415 Unsupported Media Type"},
      {"too long", origin + kJson, std::string(4097, ' '), "413 Content Too Large"},
      {"not an object", origin + kJson, R"("AAAAAA")", "400 Bad Request"},
      {"a number", origin + kJson, R"({"code":123456})", "400 Bad Request"},
      {"another member", origin + kJson, R"({"code":"AAAAAA","x":1})", "400 Bad Request"},
      {"another name", origin + kJson, R"({"pin":"AAAAAA"})", "400 Bad Request"},
      {"trailing bytes", origin + kJson, R"({"code":"AAAAAA"}x)", "400 Bad Request"},
      {"not UTF-8", origin + kJson, "{\"code\":\"\xff\"}", "400 Bad Request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lan("POST", "/__vaskel/pair", row.headers, row.body).status, row.status);
  }
  EXPECT_EQ(relayOf(hub()).live().wrongCodes, 0u);
  // A chunked body that breaks its framing is refused the same way.
  const std::string chunked = "POST /__vaskel/pair HTTP/1.1\r\nHost: " + lanHost() + "\r\n" +
                              origin + kJson + "Transfer-Encoding: chunked\r\n\r\nzz\r\n";
  EXPECT_EQ(test::parseResponse(test::roundTrip(lanPort(), chunked)).status, "400 Bad Request");
  EXPECT_EQ(relayOf(hub()).live().wrongCodes, 0u);
}

TEST_F(RelayTest, PairingGivesTheCookieAndTheEscapedIpadPath) {
  start();
  // A leading space is a wrong code; lower case is the same code.
  const Response wrong = pair(" " + session().passCode);
  EXPECT_EQ(wrong.status, "401 Unauthorized");
  EXPECT_EQ(wrong.body, R"({"left":4})");
  EXPECT_EQ(wrong.header("Content-Type"), "application/json");

  std::string lower = session().passCode;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  const Response right = pair(lower);
  EXPECT_EQ(right.status, "200 OK");
  EXPECT_EQ(right.body, R"({"next":"/ipad.html?q=\"<a b>"})");
  EXPECT_EQ(right.header("Connection"), "close");
  const std::string token = relayOf(hub()).live().pairToken;
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(right.header("Set-Cookie"), "vl_pair=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  // One device per session.
  EXPECT_EQ(pair(session().passCode).status, "409 Conflict");
  EXPECT_EQ(relayOf(hub()).live().pairToken, token);

  // With the cookie the tool's files are served, and the page library; "/" is the tool's own
  // index.html, for a script and for a page load alike.
  const std::string cookie = "Cookie: vl_pair=" + token + "\r\n";
  EXPECT_EQ(lan("GET", "/", cookie).body, "index of draw");
  EXPECT_EQ(lan("GET", "/?again=1", cookie + "Sec-Fetch-Mode: navigate\r\n").body, "index of draw");
  EXPECT_EQ(lan("GET", "/index.html", cookie).body, "index of draw");
  EXPECT_EQ(lan("GET", "/ipad.html?q=1", cookie).body, "ipad page of draw");
  const Response library = lan("GET", "/__vaskel/lib/v1/dorivo.js", cookie);
  EXPECT_EQ(library.body, "page library");
  EXPECT_EQ(library.header("Content-Type"), "text/javascript; charset=utf-8");
  const Response refused = lan("GET", "/%2e%2e/x", cookie);
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.header("Content-Security-Policy"), "default-src 'none'");
  EXPECT_EQ(lan("PUT", "/ipad.html", cookie).status, "405 Method Not Allowed");
  // Two cookies of that name are one too many, even when one is right.
  EXPECT_EQ(lan("GET", "/ipad.html", "Cookie: vl_pair=" + token + "; vl_pair=x\r\n").status,
            "401 Unauthorized");

  // A new session makes every earlier cookie worthless.
  stopRelay(hub(), EndReason::TurnedOff);
  start();
  EXPECT_EQ(lan("GET", "/ipad.html", cookie).status, "401 Unauthorized");
}

// A tool without a "/" page of its own: the pairing address opened by a paired browser (a
// bookmark, the home-screen shortcut) goes on to the iPad page, but never in a circle to "/".
TEST_F(RelayTest, PairedRootOfAToolWithoutItsOwnPage) {
  const std::filesystem::path tools = server().root() / "tools";
  test::writeRelayTool(tools, "sheet", R"("ipad":"/?mode=draw",)");
  std::filesystem::remove(tools / "sheet" / "public" / "index.html");
  std::filesystem::remove(tools / "draw" / "public" / "index.html");
  applySettings(hub(), currentState(hub())->settings);

  const std::string navigate = "Sec-Fetch-Mode: navigate\r\n";
  struct Row {
    const char* name;
    std::string tool;
    std::string target;
    std::string headers;
    std::string status;
    std::string location;  // checked when the status is 303
    std::string body;      // checked when not empty
  };
  const Row rows[] = {
      {"a page load goes on to the iPad page, made safe for Location", "draw", "/", navigate,
       "303 See Other", "/ipad.html?q=%22%3Ca%20b%3E", ""},
      {"the same from an older Safari", "draw", "/?again=1", "Accept: text/html\r\n", "303 See Other",
       "/ipad.html?q=%22%3Ca%20b%3E", ""},
      {"a script is served as before", "draw", "/", "", "404 Not Found", "", ""},
      {"the shortcut's manifest", "draw", "/?asset=manifest.json", "", "200 OK", "", R"({"start_url":"/"})"},
      {"an iPad page at \"/\" is never a loop", "sheet", "/", navigate, "404 Not Found", "", ""},
  };
  std::string cookie;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!running() || session().tool != row.tool) {
      if (running()) stopRelay(hub(), EndReason::TurnedOff);
      start(row.tool);
      cookie = paired();
    }
    const Response answer = lan("GET", row.target, "Cookie: " + cookie + "\r\n" + row.headers);
    EXPECT_EQ(answer.status, row.status);
    if (row.status == "303 See Other") {
      EXPECT_EQ(answer.header("Location"), row.location);
    }
    if (!row.body.empty()) {
      EXPECT_EQ(answer.body, row.body);
    }
  }
}

TEST_F(RelayTest, TheFifthWrongCodeEndsTheSession) {
  start();
  for (std::uint32_t left : {4u, 3u, 2u, 1u}) {
    EXPECT_EQ(pair("AAAAA1").body, "{\"left\":" + std::to_string(left) + "}");
  }
  EXPECT_EQ(pair("AAAAA1").body, R"({"left":0})");
  EXPECT_EQ(endReason(), EndReason::WrongCode);
  EXPECT_TRUE(reapRelay(hub()));
  EXPECT_EQ(toUtf8(relayOf(hub()).lastEndText()), "合い言葉を 5 回まちがえたので切りました");
  EXPECT_FALSE(test::TestClient(lanPort()).connected());
}

TEST_F(RelayTest, ConcurrentCodesAreJudgedOneAtATime) {
  start();
  std::vector<PairResult> results(32);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (PairResult& result : results) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      result = checkPairCode(hub(), session(), "WRONG1");
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  std::multiset<std::uint32_t> lefts;
  int conflicts = 0;
  for (const PairResult& result : results) {
    if (result.status == Status::Unauthorized) lefts.insert(result.left);
    if (result.status == Status::Conflict) ++conflicts;
  }
  EXPECT_EQ(lefts, (std::multiset<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(conflicts, 27);
  // The right code is too late now.
  EXPECT_EQ(checkPairCode(hub(), session(), session().passCode).status, Status::Conflict);
}

TEST_F(RelayTest, CookieHeaderReading) {
  start();
  const std::string token = checkPairCode(hub(), session(), session().passCode).token;
  struct Row {
    std::string header;
    bool valid;
  };
  const Row rows[] = {
      {"vl_pair=" + token, true},
      {" \tvl_pair=" + token + " \t", true},
      {"theme=dark; vl_pair=" + token + "; other=1", true},
      {"vl_pair=" + token + ";vl_pair=" + token, false},
      {"vl_pair=" + token.substr(1), false},
      {"vl_pair=", false},
      {"VL_PAIR=" + token, false},
      {"x_vl_pair=" + token, false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    EXPECT_EQ(checkPairCookie(hub(), session(), row.header), row.valid);
  }
  endRelay(hub(), session(), EndReason::TurnedOff);
  EXPECT_FALSE(checkPairCookie(hub(), session(), "vl_pair=" + token));
}

// The cookie reaches every service on the PC's LAN address, so a page of another port could open
// the iPad's stream with it: the browser's own word on where the request came from decides.
TEST_F(RelayTest, TheIpadStreamIsRefusedToOtherOrigins) {
  const std::string cookie = paired();
  struct Row {
    const char* fetchSite;  // null: no Sec-Fetch-Site line, as older browsers send
    bool opens;
  };
  const Row rows[] = {
      {nullptr, true},      {"same-origin", true}, {"Same-Origin", true},
      {"same-site", false}, {"cross-site", false}, {"none", false},
      {"same-origin\r\nSec-Fetch-Site: same-origin", false},  // two answers are no answer
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fetchSite != nullptr ? row.fetchSite : "(absent)");
    test::TestClient client(lanPort());
    std::string head = "GET /__vaskel/relay HTTP/1.1\r\nHost: " + lanHost() + "\r\nCookie: " + cookie + "\r\n";
    if (row.fetchSite != nullptr) head += "Sec-Fetch-Site: " + std::string(row.fetchSite) + "\r\n";
    client.send(head + "\r\n");
    if (row.opens) {
      EXPECT_TRUE(client.readUntil("event: dock\ndata: {\"connected\":"));
    } else {
      EXPECT_TRUE(client.readUntil("\r\n\r\n"));
      EXPECT_EQ(test::parseResponse(client.received).status, "403 Forbidden");
    }
  }
  // The paired iPad still gets its stream after the refusals.
  openIpad(cookie);
}

TEST(RandomText, UsesOnlyItsAlphabet) {
  for (std::string_view alphabet : {kPassCodeAlphabet, kTokenAlphabet}) {
    const std::string text = makeRandomText(4096, alphabet);
    ASSERT_EQ(text.size(), 4096u);
    std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), alphabet.size());  // 4096 draws leave no character out
    for (char c : seen) EXPECT_NE(alphabet.find(c), std::string_view::npos);
  }
}

}  // namespace
}  // namespace dorivo
