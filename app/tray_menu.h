#pragma once
// What the notification-area icon's right-click menu holds and what a chosen item means, apart
// from the Win32 calls that show it.
#include <string>
#include <string_view>
#include <vector>

#include "config/tools.h"

namespace dorivo {

// Item numbers: open settings, quit, and the copy items from 3 on (3 + index into the targets).
inline constexpr unsigned kMenuOpenSettings = 1;
inline constexpr unsigned kMenuQuit = 2;
inline constexpr unsigned kMenuFirstCopy = 3;

// Each with its access key, as Windows menus have; the tools of the copy submenu are named as
// written, and a typed first letter picks them.
inline constexpr std::u16string_view kMenuOpenSettingsText = u"設定を開く(&S)";
inline constexpr std::u16string_view kMenuCopyText = u"OBS に貼る住所をコピー(&C)";
inline constexpr std::u16string_view kMenuQuitText = u"終わる(&X)";

struct TrayMenuTool {
  std::string id;
  std::u16string text;  // the tool's name with "&" doubled
};

struct TrayMenuContents {
  // Greyed: no tool at all. Direct: one item copies the only tool. Submenu: one item per tool.
  enum class Copy { Greyed, Direct, Submenu };
  Copy copy = Copy::Greyed;
  // Direct: the one tool. Submenu: every tool, enabled or not, in byte-wise order of id, which
  // is the order of the settings window's tools list.
  std::vector<TrayMenuTool> tools;
};

TrayMenuContents trayMenuContents(const Catalogue& tools);

// A menu text that shows `name` as written: every "&" doubled, so none makes an access key.
// Throws the conversion error for invalid UTF-8.
std::u16string menuText(std::string_view name);

struct TrayMenuChoice {
  enum class Kind { Nothing, OpenSettings, Quit, Copy };
  Kind kind = Kind::Nothing;
  std::string toolId;  // Copy only
};

// The meaning of the chosen item number (0: dismissed). `targets` are the tool ids whose copy
// items were appended, in item order from kMenuFirstCopy.
TrayMenuChoice trayMenuChoice(unsigned item, const std::vector<std::string>& targets);

}  // namespace dorivo
