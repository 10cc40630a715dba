#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/tray_icon.h"
#include "app/tray_menu.h"
#include "app/window_messages.h"
#include "config/addresses.h"
#include "config/tools.h"
#include "hub/hotkey_table.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "hub/ui_calls.h"
#include "platform/win32/unique_win32.h"
#include "platform/win32/wide.h"
#include "settings_ui/settings_window.h"
#include "text/display_text.h"
#include "text/text.h"

namespace dorivo {
namespace {

using platform::UniqueHglobal;
using platform::UniqueHicon;
using platform::UniqueHmenu;
using platform::wide;

constexpr UINT kIconId = 1;
constexpr WORD kIconResource = 1;
constexpr std::size_t kTooltipUnits = 127;
constexpr std::size_t kBalloonTitleUnits = 63;
constexpr char16_t kCopiedText[] = u"OBS に貼る住所をコピーしました";
constexpr char16_t kCopyFailedText[] = u"OBS に貼る住所をコピーできませんでした";
constexpr char kFirstStartText[] =
    "Dorivo は画面の右下、通知領域で動いています。アイコンをダブルクリックすると設定が開き、右クリックで OBS "
    "に貼る住所をコピーできます。";

// At most `units` UTF-16 units, never ending inside a surrogate pair.
std::u16string cutUnits(std::u16string text, std::size_t units) {
  if (text.size() <= units) return text;
  text.resize(units);
  if (!text.empty() && text.back() >= 0xd800 && text.back() <= 0xdbff) text.pop_back();
  return text;
}

template <std::size_t N>
void copyInto(wchar_t (&field)[N], const std::u16string& text) {
  std::u16string cut = cutUnits(text, N - 1);
  std::memcpy(field, cut.c_str(), (cut.size() + 1) * sizeof(wchar_t));
}

LRESULT CALLBACK trayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

struct TrayIcon::Impl final : UiThreadWaker {
  Impl(Hub& owner, HINSTANCE module) : hub(owner), instance(module) {}

  Hub& hub;
  HINSTANCE instance;
  UINT openSettingsMessage = 0;
  UINT taskbarCreatedMessage = 0;
  NOTIFYICONDATAW iconData{};
  UniqueHicon icon;
  void* settingsWindow = nullptr;  // HWND
  bool iconShown = false;
  HWND handle = nullptr;  // set while the window is being created, before `window` owns it
  platform::UniqueHwnd window;
  // What start-up has to tell, kept from postStartNotices until the loop shows it.
  std::string startRepairNotice;
  bool startFirstStart = false;

  // Called by worker threads under the UI call queue's lock; posting never blocks.
  bool wake() override { return ::PostMessageW(handle, WM_APP_RUN_UI_CALLS, 0, 0) != FALSE; }
  void relayEnded() override { ::PostMessageW(handle, WM_APP_RELAY_ENDED, 0, 0); }

  HWND settings() const { return static_cast<HWND>(settingsWindow); }
  HWND dialogOwner() const { return settings() != nullptr ? settings() : handle; }

  void addIcon() { iconShown = ::Shell_NotifyIconW(NIM_ADD, &iconData) != FALSE; }
  void removeIcon() {
    if (iconShown) ::Shell_NotifyIconW(NIM_DELETE, &iconData);
    iconShown = false;
  }

  void showError(const std::string& message) {
    std::u16string text = displayText(message);
    std::u16string caption = displayText(hub.appName);
    ::MessageBoxW(dialogOwner(), wide(text), wide(caption), MB_ICONERROR | MB_OK);
  }

  void showSettings() {
    try {
      openSettingsWindow(settingsWindow, instance, hub,
                         [this](const std::string& toolId) { copyDockAddress(toolId); });
    } catch (const std::exception& failure) {
      // Owned by the notification-area window: there is no settings window to own it.
      std::u16string text = displayText(failure.what());
      std::u16string caption = displayText(hub.appName);
      ::MessageBoxW(handle, wide(text), wide(caption), MB_ICONERROR | MB_OK);
    }
  }

  // A balloon on the icon; the icon and tooltip stay as they are.
  void showBalloon(const std::string& title, const std::string& text, DWORD iconFlag) {
    NOTIFYICONDATAW balloon = iconData;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = iconFlag;
    copyInto(balloon.szInfoTitle, cutUnits(displayText(title), kBalloonTitleUnits));
    copyInto(balloon.szInfo, displayText(text));
    ::Shell_NotifyIconW(NIM_MODIFY, &balloon);
  }

  void showStartNotices() {
    if (!hub.skippedTools.empty()) {
      const Notice notice = skippedToolsNotice(hub.skippedTools);
      showBalloon(notice.title, notice.text, NIIF_WARNING);
    } else if (startFirstStart) {
      showBalloon(hub.appName, kFirstStartText, NIIF_INFO);
    }
    // Long, and about the user's key: a box, shown while the loop (and the server) runs on.
    if (!startRepairNotice.empty()) {
      std::u16string text = displayText(startRepairNotice);
      std::u16string caption = displayText(hub.appName);
      ::MessageBoxW(handle, wide(text), wide(caption), MB_ICONWARNING | MB_OK);
    }
  }

  void showTrayMenu();
  void copyDockAddress(const std::string& toolId);
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

namespace {

LRESULT CALLBACK trayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* impl = static_cast<TrayIcon::Impl*>(create->lpCreateParams);
    impl->handle = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  }
  auto* impl = reinterpret_cast<TrayIcon::Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (impl == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  // Nothing may leave a window procedure by an exception: a failed command is shown instead.
  try {
    return impl->onMessage(message, wParam, lParam);
  } catch (const std::exception& failure) {
    impl->showError(failure.what());
    return 0;
  }
}

}  // namespace

LRESULT TrayIcon::Impl::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_APP_TRAY:
      // Version 0 of the icon callback: lParam is the mouse message itself.
      if (lParam == WM_LBUTTONDBLCLK) {
        showSettings();
        return 0;
      }
      if (lParam == WM_RBUTTONUP) {
        showTrayMenu();
        return 0;
      }
      break;
    case WM_APP_RUN_UI_CALLS:
      runQueuedUiCall(hub);
      if (settings() != nullptr) ::SendMessageW(settings(), WM_APP_SETTINGS_REFRESH, 0, 0);
      return 0;
    case WM_APP_LISTENER_FAILED:
      ::PostQuitMessage(1);
      return 0;
    case WM_APP_START_NOTICES:
      showStartNotices();
      return 0;
    case WM_APP_RELAY_ENDED:
      if (reapRelay(hub) && settings() != nullptr) {
        ::SendMessageW(settings(), WM_APP_SETTINGS_REFRESH, 0, 0);
      }
      return 0;
    case WM_HOTKEY:
      // The keys tab may take the combination for its key box instead of firing the action.
      if (settings() != nullptr && ::SendMessageW(settings(), WM_APP_SETTINGS_HOTKEY, 0, lParam) != 0) {
        return 0;
      }
      onHotKey(hub, static_cast<int>(wParam), static_cast<std::uint32_t>(lParam));
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // never delays log-off
    case WM_ENDSESSION:
      if (wParam == FALSE) break;
      [[fallthrough]];
    case WM_CLOSE:
      removeIcon();
      ::PostQuitMessage(0);
      return 0;
    default:
      if (message == openSettingsMessage) {
        showSettings();
        return 0;
      }
      if (message == taskbarCreatedMessage) {
        // Explorer restarted and forgot the icon.
        addIcon();
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(handle, message, wParam, lParam);
}

void TrayIcon::Impl::showTrayMenu() {
  POINT cursor;
  if (!::GetCursorPos(&cursor)) return;
  UniqueHmenu menu(::CreatePopupMenu());
  if (!menu) return;
  // The item texts are views; AppendMenuW needs them NUL-terminated.
  const std::u16string openSettingsText(kMenuOpenSettingsText);
  const std::u16string copyText(kMenuCopyText);
  const std::u16string quitText(kMenuQuitText);
  ::AppendMenuW(menu.get(), MF_STRING, kMenuOpenSettings, wide(openSettingsText));

  std::vector<std::string> targets;
  TrayMenuContents contents = trayMenuContents(currentState(hub)->tools);
  switch (contents.copy) {
    case TrayMenuContents::Copy::Greyed:
      ::AppendMenuW(menu.get(), MF_STRING | MF_GRAYED, kMenuFirstCopy, wide(copyText));
      break;
    case TrayMenuContents::Copy::Direct:
      targets.push_back(contents.tools.front().id);
      ::AppendMenuW(menu.get(), MF_STRING, kMenuFirstCopy, wide(copyText));
      break;
    case TrayMenuContents::Copy::Submenu: {
      UniqueHmenu submenu(::CreatePopupMenu());
      if (!submenu) break;
      for (const TrayMenuTool& tool : contents.tools) {
        // Item numbers follow the items actually appended, so a number always finds its tool.
        UINT_PTR item = kMenuFirstCopy + targets.size();
        if (::AppendMenuW(submenu.get(), MF_STRING, item, wide(tool.text))) targets.push_back(tool.id);
      }
      // Once appended, the submenu belongs to the main menu and is destroyed with it.
      if (::AppendMenuW(menu.get(), MF_POPUP, reinterpret_cast<UINT_PTR>(submenu.get()), wide(copyText))) {
        (void)submenu.release();
      }
      break;
    }
  }
  ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu.get(), MF_STRING, kMenuQuit, wide(quitText));
  // Shown bold: what a double-click on the icon does.
  ::SetMenuDefaultItem(menu.get(), kMenuOpenSettings, FALSE);

  // Without the foreground the menu would not close when the user clicks elsewhere.
  ::SetForegroundWindow(handle);
  UINT chosen = static_cast<UINT>(::TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                                   cursor.x, cursor.y, 0, handle, nullptr));
  menu.reset();

  TrayMenuChoice choice = trayMenuChoice(chosen, targets);
  switch (choice.kind) {
    case TrayMenuChoice::Kind::OpenSettings:
      showSettings();
      break;
    case TrayMenuChoice::Kind::Quit:
      ::PostMessageW(handle, WM_CLOSE, 0, 0);
      break;
    case TrayMenuChoice::Kind::Copy:
      copyDockAddress(choice.toolId);
      break;
    case TrayMenuChoice::Kind::Nothing:
      break;
  }
  ::PostMessageW(handle, WM_NULL, 0, 0);
}

void TrayIcon::Impl::copyDockAddress(const std::string& toolId) {
  std::shared_ptr<const State> state = currentState(hub);
  if (state->tools.find(toolId) == state->tools.end()) return;
  std::u16string address = toWide(dockUrl(hub.startUrl, hub.port, toolId, *state));

  const std::size_t bytes = (address.size() + 1) * sizeof(char16_t);
  UniqueHglobal memory(::GlobalAlloc(GMEM_MOVEABLE, bytes));
  bool handedOver = false;
  if (memory) {
    if (void* target = ::GlobalLock(memory.get())) {
      std::memcpy(target, address.c_str(), bytes);
      ::GlobalUnlock(memory.get());
      if (::OpenClipboard(dialogOwner())) {
        // From a successful SetClipboardData on, the memory belongs to the clipboard; after a
        // failed one it is still ours to free.
        if (::EmptyClipboard() && ::SetClipboardData(CF_UNICODETEXT, memory.get()) != nullptr) {
          (void)memory.release();
          handedOver = true;
        }
        ::CloseClipboard();
      }
    }
  }

  if (handedOver) {
    NOTIFYICONDATAW balloon = iconData;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    copyInto(balloon.szInfoTitle, cutUnits(std::u16string(reinterpret_cast<const char16_t*>(iconData.szTip)),
                                           kBalloonTitleUnits));
    copyInto(balloon.szInfo, kCopiedText);
    ::Shell_NotifyIconW(NIM_MODIFY, &balloon);
    return;
  }
  memory.reset();
  std::u16string caption = displayText(hub.appName);
  ::MessageBoxW(dialogOwner(), wide(kCopyFailedText), wide(caption), MB_ICONERROR | MB_OK);
}

TrayIcon::TrayIcon(Hub& hub, void* moduleInstance, std::u16string_view instanceName,
                   std::uint32_t openSettingsMessage, std::uint32_t taskbarCreatedMessage)
    : impl_(std::make_unique<Impl>(hub, static_cast<HINSTANCE>(moduleInstance))) {
  if (openSettingsMessage == 0 || taskbarCreatedMessage == 0) {
    throw std::runtime_error("窓の知らせを用意できません");
  }
  impl_->openSettingsMessage = openSettingsMessage;
  impl_->taskbarCreatedMessage = taskbarCreatedMessage;

  const std::u16string className(instanceName);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = trayWindowProc;
  windowClass.hInstance = impl_->instance;
  windowClass.hIcon = ::LoadIconW(impl_->instance, MAKEINTRESOURCEW(kIconResource));
  windowClass.lpszClassName = wide(className);
  if (::RegisterClassExW(&windowClass) == 0) throw std::runtime_error("通知領域の準備ができません");

  impl_->iconData.cbSize = sizeof(NOTIFYICONDATAW);
  HWND window = ::CreateWindowExW(0, wide(className), wide(className), WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, impl_->instance, impl_.get());
  if (window == nullptr) throw std::runtime_error("通知領域の窓を作れません");
  impl_->window.reset(window);
  impl_->handle = window;

  NOTIFYICONDATAW& data = impl_->iconData;
  data.hWnd = window;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_APP_TRAY;
  if (FAILED(::LoadIconMetric(impl_->instance, MAKEINTRESOURCEW(kIconResource), LIM_SMALL, impl_->icon.put()))) {
    throw std::runtime_error("通知領域のアイコンを読めません");
  }
  data.hIcon = impl_->icon.get();
  copyInto(data.szTip, toWide(hub.appName));

  impl_->addIcon();
  // Not fatal: the icon comes back when the taskbar is (re-)created.
  if (!impl_->iconShown) writeConsoleLine("通知領域にアイコンを出せませんでした");
  Impl* impl = impl_.get();
  hub.notifyUser = [impl](const Notice& notice) { impl->showBalloon(notice.title, notice.text, NIIF_WARNING); };
}

TrayIcon::~TrayIcon() {
  impl_->hub.notifyUser = nullptr;
  impl_->removeIcon();
  impl_->icon.reset();
  if (HWND settings = impl_->settings()) ::DestroyWindow(settings);
  impl_->settingsWindow = nullptr;
  beginShutdown(impl_->hub);
  impl_->window.reset();
}

void* TrayIcon::window() const { return impl_->handle; }
UiThreadWaker& TrayIcon::uiThreadWaker() { return *impl_; }
void*& TrayIcon::settingsWindow() { return impl_->settingsWindow; }
void TrayIcon::showSettings() { impl_->showSettings(); }
void TrayIcon::showTrayMenu() { impl_->showTrayMenu(); }
void TrayIcon::copyDockAddress(const std::string& toolId) { impl_->copyDockAddress(toolId); }
void TrayIcon::postStartNotices(std::string repairNotice, bool firstStart) {
  impl_->startRepairNotice = std::move(repairNotice);
  impl_->startFirstStart = firstStart;
  ::PostMessageW(impl_->handle, WM_APP_START_NOTICES, 0, 0);
}

}  // namespace dorivo
