/*
 * Tests of the relay session's life on the RelayTest fixture: how a start is refused, what the
 * status reports while running and after the end, and which events end a session (idle time,
 * settings changes, shutdown, a listener that stops by itself). An ended session stays visible
 * through relayStatus until reapRelay or the next start removes it, and several tests check both
 * stages. LanAdmission calls admitLanPeer directly on hand-built occupant lists, with no server.
 * The last tests go through the LAN listener to see which connections stay open, that answered
 * connections leave their address room, and that the UI thread hears of the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <set>
#include <vector>
#include <thread>
#include <string>

#include "config/settings.h"
#include "hub/settings_changes.h"
#include "hub/ui_calls.h"
#include "platform/system.h"
#include "relay/relay_test_support.h"
#include "text/text.h"

namespace dorivo {
namespace {

using test::RelayTest;

// Each refused start must leave nothing running, so the rows can follow one another without a stop
// between them; the taken port and the second start below are checked the same way.
TEST_F(RelayTest, StartRefusalsSayWhatToDo) {
  // Only the "other" row gets the second message, and it depends on this switch, made once before
  // the loop so every row sees the same settings.
  server().changeSettings([](Settings& settings) { settings.tools["other"] = false; });
  struct Row {
    std::string tool;
    std::string message;
  };
  const Row rows[] = {
      {"plain", "iPad で使える道具を選んでください"},
      {"missing", "iPad で使える道具を選んでください"},
      {"other", "「道具」でこの道具を入れてください"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    EXPECT_EQ(test::errorOf([&] { start(row.tool); }), row.message);
    EXPECT_FALSE(running());
  }

  {
    // Another program holds the LAN port.
    platform::SystemError error;
    // The socket lives only to the end of this block; once it is gone the port is free again,
    // which the start() further down relies on.
    platform::UniqueSocket taken =
        platform::openListenSocket(lanPort(), false, platform::kLoopbackIpv4, error);
    ASSERT_TRUE(taken.valid());
    EXPECT_EQ(test::errorOf([&] { start(); }),
              "LAN のポート " + std::to_string(lanPort()) + " を使えません。番号を確かめてください");
    EXPECT_FALSE(running());
  }

  start();
  // A second start is refused even for another tool, and the running session keeps its tool.
  EXPECT_EQ(test::errorOf([&] { start("other"); }), "iPad の中継はすでに入っています");
  EXPECT_EQ(session().tool, "draw");
}

// The session number counts starts: 1 for the first, 2 after a stop and a new start. A stop clears
// the url, code and time left and sets the end message; the next start clears that message and
// lastEndText again.
TEST_F(RelayTest, StatusWhileRunningAndAfterTheEnd) {
  const RelayStatus first = start();
  EXPECT_EQ(first.url, "http://" + lanHost() + "/");
  EXPECT_EQ(first.tool, "draw");
  EXPECT_EQ(first.port, lanPort());
  // A fresh session has the whole idle allowance, 1800 s; the idle tests below measure from it,
  // e.g. lastActivity moved back 600000 ms leaves at most 1200.
  EXPECT_EQ(first.remainingSeconds, 1800);
  EXPECT_TRUE(first.message.empty());
  EXPECT_FALSE(first.ipadConnected);
  EXPECT_FALSE(first.dockConnected);
  ASSERT_EQ(first.code.size(), 6u);
  for (char c : first.code) EXPECT_NE(kPassCodeAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_EQ(relayOf(hub()).live().number, 1u);

  auto dock = openDock();
  EXPECT_TRUE(relayStatus(hub()).dockConnected);

  stopRelay(hub(), EndReason::TurnedOff);
  EXPECT_FALSE(running());
  const RelayStatus stopped = relayStatus(hub());
  EXPECT_EQ(stopped.url, "");
  EXPECT_EQ(stopped.code, "");
  EXPECT_EQ(stopped.remainingSeconds, 0);
  EXPECT_EQ(toUtf8(stopped.message), "iPad の中継を切りました");
  // The listener is gone with the session.
  EXPECT_FALSE(test::TestClient(lanPort()).connected());

  const RelayStatus second = start();
  EXPECT_EQ(relayOf(hub()).live().number, 2u);
  EXPECT_TRUE(second.message.empty());
  EXPECT_TRUE(relayOf(hub()).lastEndText().empty());
}

// The ended session is not reaped first: the next start removes it, takes the new tool and clears
// the end message.
TEST_F(RelayTest, AnEndedSessionIsRemovedByTheNextStart) {
  start();
  endRelay(hub(), session(), EndReason::WrongCode);
  EXPECT_EQ(toUtf8(relayStatus(hub()).message), "合い言葉を 5 回まちがえたので切りました");
  const RelayStatus next = start("other");
  EXPECT_EQ(next.tool, "other");
  EXPECT_TRUE(next.message.empty());
}

TEST_F(RelayTest, IdleCutEndsTheSessionAndTellsTheDocks) {
  const std::string cookie = paired();
  auto dock = openDock();
  EXPECT_TRUE(dock->readUntil(test::presence("ipad", false)));
  auto ipad = openIpad(cookie);
  EXPECT_TRUE(dock->readUntil(test::presence("ipad", true)));

  const std::uint64_t now = platform::tickMs();
  // Worked: lastActivity kRelayIdleMs − 1000 ms in the past leaves 1000 ms, which status reports
  // as 1 second; idleTimeLeft is still above zero and nothing has ended.
  relayOf(hub()).setLastActivity(now - kRelayIdleMs + 1000);  // a second left
  EXPECT_EQ(relayStatus(hub()).remainingSeconds, 1);
  EXPECT_GT(idleTimeLeft(hub(), session()), 0);
  EXPECT_EQ(endReason(), EndReason::None);

  // At exactly kRelayIdleMs nothing is left, but the end is only noticed when the listener wakes,
  // hence the knock and the poll of up to 500 × 10 ms = 5 s.
  relayOf(hub()).setLastActivity(now - kRelayIdleMs);
  // The listener looks at the time it has left whenever it wakes; a connection wakes it.
  test::TestClient knock(lanPort());
  for (int i = 0; i < 500 && endReason() == EndReason::None; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(endReason(), EndReason::IdleTimeout);
  EXPECT_EQ(idleTimeLeft(hub(), session()), 0);
  EXPECT_TRUE(ipad->readToEnd());
  // Searching from the last byte already received means the "ipad false" presence read at the
  // start cannot satisfy this wait; only a new one can.
  EXPECT_TRUE(dock->readUntil(test::presence("ipad", false), 5000, dock->received.size() - 1));
  // reapRelay reports true once, for the ended session, and false when there is nothing left to
  // remove.
  EXPECT_TRUE(reapRelay(hub()));
  EXPECT_EQ(toUtf8(relayOf(hub()).lastEndText()), "30 分さわらなかったので切りました");
  EXPECT_FALSE(reapRelay(hub()));
}

// Only a change to the relayed tool "draw" (its switch, the key, its iPad page, its removal) ends
// the session as ToolChanged; another tool's switch or a new LAN port leave it running.
TEST_F(RelayTest, OnlyChangesThatTouchTheRelayedToolEndTheSession) {
  struct Row {
    const char* name;
    std::function<void(State&)> change;
    bool ends;
  };
  const Row rows[] = {
      {"another tool switched off", [](State& s) { s.settings.tools["other"] = false; }, false},
      {"the LAN port saved", [](State& s) { s.settings.lanPort = 50000; }, false},
      {"the tool switched off", [](State& s) { s.settings.tools["draw"] = false; }, true},
      {"the key changed", [](State& s) { s.settings.key = generateKey(); }, true},
      {"its iPad page moved", [](State& s) { s.tools.at("draw").ipad = "/elsewhere.html"; }, true},
      {"the tool removed", [](State& s) { s.tools.erase("draw"); }, true},
  };
  const auto original = currentState(hub());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Publishing the original state first keeps one row's change from carrying into the next.
    publishState(hub(), original);
    start();
    auto next = std::make_shared<State>(*original);
    row.change(*next);
    publishState(hub(), next);
    EXPECT_EQ(endReason(), row.ends ? EndReason::ToolChanged : EndReason::None);
    if (row.ends) {
      EXPECT_EQ(toUtf8(relayStatus(hub()).message), "道具の設定が変わったので切りました");
    }
    // Each row stops its session, since a start while one is running is refused.
    stopRelay(hub(), EndReason::TurnedOff);
  }
}

// setToolEnabled both ends the session and removes it: nothing is left running to reap, and
// lastEndText already holds the tool-changed text.
TEST_F(RelayTest, ApplyingSettingsRemovesTheSessionItEnded) {
  start();
  setToolEnabled(hub(), "draw", false);
  EXPECT_FALSE(running());
  EXPECT_EQ(toUtf8(relayOf(hub()).lastEndText()), "道具の設定が変わったので切りました");
}

TEST_F(RelayTest, ShutdownEndsTheSessionAndClosesTheIpadStream) {
  const std::string cookie = paired();
  auto ipad = openIpad(cookie);
  // A shutdown ends the session with the same text as turning it off and closes the iPad's stream.
  beginShutdown(hub());
  EXPECT_FALSE(running());
  EXPECT_EQ(toUtf8(relayOf(hub()).lastEndText()), "iPad の中継を切りました");
  EXPECT_TRUE(ipad->readToEnd());
}

// However the LAN listener leaves its loop, the session ends with it: a listener that stopped
// without the session being ended (here its stop event set behind the session's back) leaves no
// running relay that nobody accepts for.
TEST_F(RelayTest, ASessionWhoseListenerIsGoneIsEndedAndRemoved) {
  start();
  RelaySession& live = session();
  // Setting endEvent stops the listener's loop without endRelay being called; the join waits until
  // it has left, after which the status already shows ListenerStopped and no url, though reapRelay
  // is still needed to remove the session.
  live.endEvent.set();
  live.listenerThread->join();
  EXPECT_EQ(relayStatus(hub()).message, endText(EndReason::ListenerStopped));
  EXPECT_TRUE(relayStatus(hub()).url.empty());
  EXPECT_TRUE(reapRelay(hub()));
  EXPECT_FALSE(running());
  EXPECT_EQ(relayStatus(hub()).message, endText(EndReason::ListenerStopped));
  // The socket was closed on the way out: the port can be listened on again at once.
  EXPECT_EQ(start().tool, "draw");
}

// Any device on the home network may knock; the paired iPad must always get through, and who
// makes room is decided only for a newcomer that is served.
TEST(LanAdmission, StrangersGetAShareAndTheIpadAlwaysGetsThrough) {
  const platform::PeerAddress ipad{.ipv4 = 0xC0A80114};  // 192.168.1.20
  const platform::PeerAddress a{.ipv4 = 0xC0A80115};
  const platform::PeerAddress b{.ipv4 = 0xC0A80116};
  const platform::PeerAddress c{.ipv4 = 0xC0A80117};
  const platform::PeerAddress d{.ipv4 = 0xC0A80118};
  // Each occupant's since is kNow − age, so an age of 900 ms is well past kPatience (200 ms) and
  // an age of 20 ms is not; the rows show that only occupants past patience are made to give way.
  constexpr std::uint64_t kNow = 100000;
  constexpr int kPatience = 200;
  using P = ConnectionPhase;
  // Occupants in the order given, the first the oldest in its state: `age` ms in it.
  const auto held = [](std::initializer_list<std::tuple<platform::PeerAddress, P, int>> list) {
    std::vector<Occupant> occupants;
    for (const auto& [peer, phase, age] : list) {
      occupants.push_back({.peer = peer, .phase = phase, .since = kNow - static_cast<std::uint64_t>(age)});
    }
    return occupants;
  };
  struct Row {
    const char* name;
    platform::PeerAddress peer;
    std::vector<Occupant> occupants;
    bool slotFree;
    bool paired;
    bool served;
    // givesWay is the index in occupants of the connection that must make room, empty when nobody
    // is chosen. Worked: in the "slowest head" row index 6 is c's Head aged 990 ms, the oldest
    // Head, picked over b's 950; in the next row index 2, a's Draining connection aged 10 ms, wins
    // over Heads up to 999 ms.
    std::optional<std::size_t> givesWay;
  };
  const Row rows[] = {
      // Before pairing.
      {"a page and its files", a, held({{a, P::Busy, 5}, {a, P::Head, 5}}), true, false, true, {}},
      {"an address holding three is refused", a, held({{a, P::Head, 900}, {a, P::Head, 900}, {a, P::Busy, 5}}),
       true, false, false, {}},
      {"answered connections don't count against their address's share", a,
       held({{a, P::Draining, 50}, {a, P::Draining, 50}, {a, P::Head, 5}, {a, P::Head, 5}}), true, false, true, {}},
      {"with every slot held, the slowest head of an address holding more makes room", d,
       held({{a, P::Head, 900}, {a, P::Head, 800}, {a, P::Head, 700}, {b, P::Head, 950}, {b, P::Head, 600},
             {b, P::Head, 500}, {c, P::Head, 990}, {c, P::Busy, 999}}),
       false, false, true, 6},
      {"an answered connection makes room before a slow head", d,
       held({{a, P::Head, 900}, {a, P::Head, 800}, {a, P::Draining, 10}, {b, P::Head, 950}, {b, P::Head, 600},
             {b, P::Head, 500}, {c, P::Head, 990}, {c, P::Head, 999}}),
       false, false, true, 2},
      {"heads that have only just begun are left alone: the newcomer waits", d,
       held({{a, P::Head, 20}, {a, P::Head, 20}, {a, P::Head, 20}, {b, P::Head, 20}, {b, P::Head, 20},
             {b, P::Head, 20}, {c, P::Head, 20}, {c, P::Busy, 20}}),
       false, false, true, {}},
      {"an address holding as many as any other is refused, nobody making room for it", c,
       held({{a, P::Head, 900}, {a, P::Head, 900}, {b, P::Head, 900}, {b, P::Head, 900}, {c, P::Head, 900},
             {c, P::Head, 900}, {d, P::Head, 900}, {d, P::Head, 900}}),
       false, false, false, {}},
      {"... unless a slot is about to free by itself", c,
       held({{a, P::Head, 900}, {a, P::Draining, 900}, {b, P::Head, 900}, {b, P::Head, 900}, {c, P::Head, 900},
             {c, P::Head, 900}, {d, P::Head, 900}, {d, P::Head, 900}}),
       false, false, true, {}},
      // Paired.
      {"the paired iPad beside strangers", ipad, held({{a, P::Head, 5}, {b, P::Head, 5}}), true, true, true, {}},
      {"the paired iPad with every slot held: a stranger's answered connection makes room", ipad,
       held({{ipad, P::Busy, 900}, {ipad, P::Idle, 900}, {a, P::Head, 900}, {a, P::Draining, 5}, {b, P::Busy, 5},
             {b, P::Busy, 5}, {c, P::Head, 5}, {c, P::Busy, 5}}),
       false, true, true, 3},
      {"even a stranger's request under way makes room for the iPad", ipad,
       held({{ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {a, P::Busy, 5}, {a, P::Busy, 50},
             {b, P::Busy, 5}, {b, P::Busy, 5}, {c, P::Busy, 5}}),
       false, true, true, 4},
      {"with only its own connections, the iPad's idle one makes room", ipad,
       held({{ipad, P::Busy, 900}, {ipad, P::Idle, 50}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900},
             {ipad, P::Idle, 100}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}}),
       false, true, true, 4},
      {"with its own requests under way, the iPad waits for one of them", ipad,
       held({{ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900},
             {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}}),
       false, true, true, {}},
      {"a stranger at its share is refused and the iPad's idle connection stays", a,
       held({{ipad, P::Idle, 900}, {ipad, P::Busy, 900}, {a, P::Head, 900}, {a, P::Head, 900}, {a, P::Head, 900},
             {b, P::Head, 900}, {b, P::Head, 900}, {c, P::Head, 900}}),
       false, true, false, {}},
      {"a stranger never takes the iPad's slots, idle or not", d,
       held({{ipad, P::Idle, 900}, {ipad, P::Idle, 900}, {ipad, P::Idle, 900}, {ipad, P::Busy, 900},
             {a, P::Head, 900}, {b, P::Head, 900}, {c, P::Head, 900}, {c, P::Draining, 5}}),
       false, true, false, {}},
      {"strangers get five slots", d,
       held({{ipad, P::Busy, 900}, {a, P::Head, 5}, {a, P::Head, 5}, {b, P::Head, 5}, {b, P::Head, 5}}), true, true,
       true, {}},
      {"three stay the iPad's: its stream and two messages", d,
       held({{ipad, P::Busy, 900}, {a, P::Head, 5}, {a, P::Head, 5}, {b, P::Head, 5}, {b, P::Head, 5},
             {c, P::Head, 5}}),
       true, true, false, {}},
      {"answered connections that linger hold slots too", d,
       held({{ipad, P::Busy, 900}, {a, P::Draining, 5}, {a, P::Draining, 5}, {a, P::Draining, 5},
             {b, P::Draining, 5}, {b, P::Head, 5}}),
       true, true, false, {}},
      {"a stranger makes room for nobody", d,
       held({{ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900}, {ipad, P::Busy, 900},
             {a, P::Draining, 5}, {a, P::Head, 900}, {b, P::Head, 900}}),
       false, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The iPad's address is passed only in the paired rows; before pairing nullptr tells
    // admitLanPeer there is no iPad to favour.
    const Admission admission =
        admitLanPeer(row.peer, row.occupants, row.slotFree, row.paired ? &ipad : nullptr, kLanSlots, kNow, kPatience);
    EXPECT_EQ(admission.serve, row.served);
    EXPECT_EQ(admission.giveWay, row.givesWay);
  }
}

// Only the paired iPad's requests keep their connection; anyone else's is closed after the answer.
TEST_F(RelayTest, OnlyThePairedIpadKeepsAConnectionOpen) {
  const std::string cookie = paired();
  struct Row {
    const char* name;
    const char* target;
    std::string headers;
    bool kept;
  };
  // A wrong cookie is treated like none: only the paired iPad's cookie gets keep-alive.
  const Row rows[] = {
      {"the pairing page", "/", "", false},
      {"a tool file without the cookie", "/index.html", "", false},
      {"a wrong cookie", "/index.html", "Cookie: vl_pair=0123\r\n", false},
      {"the paired iPad", "/index.html", "Cookie: " + cookie + "\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TestClient client(lanPort());
    client.send("GET " + std::string(row.target) + " HTTP/1.1\r\nHost: " + lanHost() + "\r\n" + row.headers + "\r\n");
    // A kept connection never closes, so a short 300 ms wait suffices; the others get 5 s to see
    // the close the server makes after its answer.
    client.readToEnd(row.kept ? 300 : 5000);
    EXPECT_EQ(client.closed, !row.kept);
    EXPECT_EQ(test::parseResponse(client.received).header("Connection"), row.kept ? "keep-alive" : "close");
  }
}

// A page loads its files over fresh connections while the ones that brought the page are still
// draining; those count no more against the address's share, or the files would be refused.
TEST_F(RelayTest, ConnectionsThatHaveAnsweredLeaveTheirAddressRoom) {
  start();
  std::vector<std::unique_ptr<test::TestClient>> answered;
  // As many connections as one stranger's share, each answered but left open to drain; the extra
  // GET afterwards is served only if answered connections no longer count against the address.
  for (std::size_t i = 0; i < kLanSlotsPerStranger; ++i) {
    auto& client = answered.emplace_back(std::make_unique<test::TestClient>(lanPort()));
    client->send("GET / HTTP/1.1\r\nHost: " + lanHost() + "\r\n\r\n");
    ASSERT_TRUE(client->readToEnd());  // the answer is in; the socket stays open, so it drains
    EXPECT_EQ(test::parseResponse(client->received).status, "200 OK");
  }
  EXPECT_EQ(lan("GET", "/").status, "200 OK");
}

TEST_F(RelayTest, TheListenerTellsTheUiThreadWhenItEnds) {
  // Counts relayEnded notices; wake always reports success so the listener's notice is not held
  // back by it.
  struct Recorder final : UiThreadWaker {
    bool wake() override { return true; }
    void relayEnded() override { ++ended; }
    std::atomic<int> ended{0};
  } recorder;
  attachUiThread(hub(), recorder);
  start();
  endRelay(hub(), session(), EndReason::ListenerStopped);
  EXPECT_TRUE(reapRelay(hub()));  // joins the listener, whose last act is the notice
  EXPECT_EQ(recorder.ended.load(), 1);
  beginShutdown(hub());
}

}  // namespace
}  // namespace dorivo
