#include "hub/loopback_server.h"

#include <stdexcept>
#include <utility>

#include "hub/hub.h"
#include "hub/ui_calls.h"
#include "text/text.h"

namespace dorivo {

std::string portErrorText(int port, const std::filesystem::path& settingsPath) {
  std::u16string path = settingsPath.u16string();
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return "ポート " + std::to_string(port) + " がほかのアプリに使われているので、起動できませんでした。" +
         toUtf8(path) + " の port を、ほかの番号（例 47830）に変えてから起動し直してください。";
}

LoopbackServer::LoopbackServer(Hub& hub, ApiHandler api, RelayHandler relay,
                               RelayHandler channel, ConnectionLimits limits)
    : hub_(hub),
      router_(hub, std::move(api), std::move(relay), std::move(channel)),
      limits_(limits) {
  platform::SystemError error;
  const auto port = static_cast<std::uint16_t>(hub.port);
  ipv4_ = platform::openListenSocket(port, false, platform::kLoopbackIpv4, error);
  if (!ipv4_) throw std::runtime_error(portErrorText(hub.port, hub.settingsPath));
  // Without IPv6 the program simply runs on 127.0.0.1 alone.
  ipv6_ = platform::openListenSocket(port, true, 0, error);
  hub.ipv6 = ipv6_.valid();
  stopEvent_ = platform::Event(platform::Event::Reset::Manual);
  if (!stopEvent_.valid()) throw std::runtime_error(kStopEventFailed);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(std::function<void()> onFailed) {
  ListenerSetup setup;
  setup.sockets.push_back(&ipv4_);
  if (ipv6_) setup.sockets.push_back(&ipv6_);
  setup.stop = &stopEvent_;
  setup.limits = limits_;
  setup.handler = requestHandler(router_);
  thread_.emplace(std::move(setup), [this, onFailed = std::move(onFailed)] {
    failed_.store(true);
    if (onFailed) onFailed();
  });
}

void LoopbackServer::stop() {
  if (!thread_) return;
  thread_->requestStop();
  beginShutdown(hub_);
  thread_->join();
  thread_.reset();
}

}  // namespace dorivo
