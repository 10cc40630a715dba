#include "relay/relay_start.h"

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>

#include "config/header_rules.h"
#include "hub/hub.h"
#include "platform/lan.h"
#include "platform/net.h"
#include "platform/system.h"
#include "relay/pairing.h"

namespace dorivo {
namespace {

// What the LAN listener's connections share for the session's life.
struct LanSite {
  Hub& hub;
  RelaySession& session;
  ServedFolder pairPage;  // the pair folder, with the pairing header set
};

std::string portInUseText(int port) {
  return "LAN のポート " + std::to_string(port) + " を使えません。番号を確かめてください";
}

}  // namespace

RelayStatus startRelay(Hub& hub, const std::string& toolId, bool loopback) {
  Relay& relay = relayOf(hub);
  relay.checkNoneRunning();
  const std::shared_ptr<const State> state = currentState(hub);
  const auto tool = state->tools.find(toolId);
  if (tool == state->tools.end() || tool->second.ipad.empty()) {
    throw std::runtime_error("iPad で使える道具を選んでください");
  }
  const auto flag = state->settings.tools.find(toolId);
  if (flag == state->settings.tools.end() || !flag->second) {
    throw std::runtime_error("「道具」でこの道具を入れてください");
  }

  const std::uint32_t address =
      loopback && hub.testHooks ? platform::kLoopbackIpv4 : platform::findLanAddress();
  if (address == 0) throw std::runtime_error("家の LAN が見つかりません");
  const std::string addressText = platform::formatIpv4(address);

  auto session = std::make_unique<RelaySession>(state, addressText + ":" + std::to_string(hub.lanPort),
                                                toolId, makeRandomText(kPassCodeLength, kPassCodeAlphabet),
                                                hub.lanPort);
  if (!session->endEvent.valid()) throw std::runtime_error("LAN の終了の知らせを用意できません");

  platform::SystemError error;
  // Bound to the one address, so the relay is never reachable through another network.
  session->socket = platform::openListenSocket(static_cast<std::uint16_t>(hub.lanPort), false,
                                               address, error);
  if (!session->socket) {
    const std::uint32_t code = platform::windowsSocketCode(error);
    if (code == platform::kWsaeAddrInUse || code == platform::kWsaeAccess) {
      throw std::runtime_error(portInUseText(hub.lanPort));
    }
    throw std::runtime_error("LAN の待ち受けを始められません（" + std::to_string(code) + "）");
  }

  RelaySession& running = *session;
  auto site = std::make_shared<LanSite>(LanSite{hub, running, hub.pair});
  site->pairPage.rules = pairingHeaderSet().rules;
  const bool testHooks = hub.testHooks;

  ListenerSetup setup;
  setup.sockets.push_back(&running.socket);
  setup.stop = &running.endEvent;
  setup.limits.slots = kLanSlots;
  setup.handler = [site](SocketReader& reader, Request& request) {
    return handleLanRequest(reader, request, site->hub, site->session, site->pairPage);
  };
  // Only the home network may reach the relay; loopback peers only in tests.
  setup.acceptPeer = [testHooks](const platform::PeerAddress& peer) {
    return !peer.ipv6 && platform::isPrivateV4(peer.ipv4, testHooks);
  };
  setup.admit = [&relay, &running, patience = setup.limits.headGiveWayMs](
                    const platform::PeerAddress& peer, std::span<const Occupant> occupants, bool slotFree,
                    std::uint64_t now) {
    const std::optional<platform::PeerAddress> paired = relay.pairedPeer(running);
    return admitLanPeer(peer, occupants, slotFree, paired ? &*paired : nullptr, kLanSlots, now, patience);
  };
  setup.waitTimeoutMs = [&relay, &running] { return relay.idleTimeLeft(running); };
  // A failing loop ends the session before its connections are woken, so the iPad's stream is
  // closed as a stream (its page hears it at once) and nothing reaches a dying listener.
  setup.loopEnded = [&relay, &running](ListenerEnd end) {
    // The socket closes however the end goes, so nothing stays accepted into a dead listener.
    struct CloseSocket {
      platform::UniqueSocket& socket;
      ~CloseSocket() { socket.reset(); }
    } closeSocket{running.socket};
    if (end == ListenerEnd::Failed) relay.end(running, EndReason::ListenerStopped);
  };

  relay.install(std::move(session), [&](RelaySession& started) {
    try {
      started.listenerThread = std::make_unique<ListenerThread>(
          std::move(setup), nullptr, [&hub, &started] {
            started.listenerExited.store(true);
            notifyRelayEnded(hub);
          });
    } catch (const std::system_error&) {
      throw std::runtime_error("LAN の待ち受けを始められません");
    }
  });
  return relayStatus(hub);
}

}  // namespace dorivo
