#pragma once
// The notification-area icon and the hidden window that owns it: the window of class and title
// `instanceName` that later starts and --quit look for, which receives every private message of
// the program, the hotkeys and the UI calls. One per process, made and used on the UI thread
// only; Windows build only (window and module handles are passed as void* so that this header
// needs no system header).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dorivo {

struct Hub;
class UiThreadWaker;

class TrayIcon {
 public:
  // Registers the window class, creates the window, loads the icon and adds it with the app
  // name as tooltip (a failed add is written to the console and retried when the taskbar is
  // re-created). `openSettingsMessage` and `taskbarCreatedMessage` are the registered message
  // numbers. Throws runtime_error with the failing step's message.
  TrayIcon(Hub& hub, void* moduleInstance, std::u16string_view instanceName,
           std::uint32_t openSettingsMessage, std::uint32_t taskbarCreatedMessage);
  // Removes and destroys the icon, destroys the settings window if open, runs beginShutdown
  // (nothing new when it ran already) and destroys the window. The class stays registered.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void* window() const;
  // Wakes the UI thread for a queued UI call by posting WM_APP_RUN_UI_CALLS to the window.
  UiThreadWaker& uiThreadWaker();
  // The open settings window or null. The settings window writes this slot itself when it is
  // created and clears it when it is destroyed; the message loop reads it for every message.
  void*& settingsWindow();

  // Opens the settings window or brings it forward; a failure is shown in a message box.
  void showSettings();
  // The right-click menu at the cursor.
  void showTrayMenu();
  // Once the message loop runs: a box for a repaired settings.json (`repairNotice`, none when
  // empty), a balloon for skipped tool folders, else one for the first start. Posted, so start-up
  // goes on and the server answers meanwhile.
  void postStartNotices(std::string repairNotice, bool firstStart);
  // Puts the tool's OBS dock address on the clipboard as Unicode text and confirms with a
  // balloon, or shows the error box. Does nothing for a tool that is not in the catalogue.
  void copyDockAddress(const std::string& toolId);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorivo
