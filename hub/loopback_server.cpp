#include "hub/loopback_server.h"

#include <stdexcept>
#include <utility>

#include "hub/hub.h"
#include "hub/ui_calls.h"
#include "text/text.h"

namespace dorivo {

namespace {

// The path is turned into UTF-16 so each '/' can be swapped one code unit at a time. If toUtf8
// throws, the message names a bare "settings.json" instead.
std::string backslashed(const std::filesystem::path& settingsPath) {
  std::u16string path = settingsPath.u16string();
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  try {
    return toUtf8(path);
  } catch (const std::exception&) {
    return "settings.json";
  }
}

std::string portTaken(int port) {
  return "ポート " + std::to_string(port) + " がほかのアプリに使われているので、起動できませんでした。";
}

}  // namespace

// The first line is the sentence scripts look for, whole; what only this start knows (a port that
// is free right now) follows on a line of its own.
std::string portErrorText(int port, const std::filesystem::path& settingsPath, int freePort) {
  std::string text = portTaken(port) + backslashed(settingsPath) +
                     " の port を、ほかの番号（例 47830）に変えてから起動し直してください。";
  text += "\nほかのアプリを終わらせてから起動し直してもかまいません。";
  // A freePort of 0 means the probe found nothing, so no port is named.
  if (freePort != 0) text += "いま空いているのは " + std::to_string(freePort) + " です。";
  return text;
}

std::string portOfferText(int port, const std::filesystem::path& settingsPath, int freePort) {
  return portTaken(port) + "\n\nいま空いているポート " + std::to_string(freePort) +
         " で起動しますか？\n「はい」で、このポートを settings.json に保存して起動します。" +
         "OBS に貼った住所は変わるので、設定の窓の「道具」でコピーして、OBS に貼り直してください。" +
         "「いいえ」なら起動しません。\n\n" +
         backslashed(settingsPath);
}

int suggestFreePort(int taken, int lanPort, const std::function<bool(int port)>& isFree, int tries) {
  constexpr int kLowest = 1024;
  constexpr int kHighest = 65535;
  int candidate = taken;
  for (int i = 0; i < tries; ++i) {
    // The search wraps round within 1024..65535: a taken port of 65535 or 80 moves to 1024, and
    // 47821 moves to 47822. Candidates that are skipped still use up a try.
    candidate = candidate >= kHighest || candidate < kLowest ? kLowest : candidate + 1;
    if (candidate == taken || candidate == lanPort) continue;
    if (isFree(candidate)) return candidate;
  }
  return 0;
}

LoopbackServer::LoopbackServer(Hub& hub, ApiHandler api, RelayHandler relay,
                               RelayHandler channel, ConnectionLimits limits)
    : hub_(hub),
      router_(hub, std::move(api), std::move(relay), std::move(channel)),
      limits_(limits) {
  platform::SystemError error;
  const auto port = static_cast<std::uint16_t>(hub.port);
  ipv4_ = platform::openListenSocket(port, false, platform::kLoopbackIpv4, error);
  if (!ipv4_) {
    // Each probe opens a temporary socket that lives only until .valid() returns. A port that
    // opens counts as free.
    const int freePort = suggestFreePort(hub.port, hub.lanPort, [](int candidate) {
      platform::SystemError probeError;
      return platform::openListenSocket(static_cast<std::uint16_t>(candidate), false,
                                        platform::kLoopbackIpv4, probeError)
          .valid();
    });
    throw PortInUseError(hub.port, freePort, hub.settingsPath);
  }
  // Without IPv6 the program simply runs on 127.0.0.1 alone.
  ipv6_ = platform::openListenSocket(port, true, 0, error);
  // Routing and address text can read this to know whether [::1] is being served.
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
  // failed_ is set before onFailed runs, so failed() already reads true when the UI thread acts on
  // the news.
  thread_.emplace(std::move(setup), [this, onFailed = std::move(onFailed)] {
    failed_.store(true);
    if (onFailed) onFailed();
  });
}

void LoopbackServer::stop() {
  // thread_ is reset at the end, so a second call, such as the destructor's, returns here.
  if (!thread_) return;
  thread_->requestStop();
  // beginShutdown sits between the stop request and the join. Connection threads waiting on
  // hotkeys, UI calls or streams are released, and the join can finish.
  beginShutdown(hub_);
  thread_->join();
  thread_.reset();
}

}  // namespace dorivo
