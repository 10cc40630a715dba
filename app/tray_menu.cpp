#include "app/tray_menu.h"

#include "text/text.h"

namespace dorivo {

std::u16string menuText(std::string_view name) {
  std::u16string wide = toWide(name);
  std::u16string text;
  text.reserve(wide.size());
  for (char16_t c : wide) {
    text += c;
    if (c == u'&') text += u'&';
  }
  return text;
}

TrayMenuContents trayMenuContents(const Catalogue& tools) {
  TrayMenuContents contents;
  if (tools.empty()) return contents;
  contents.copy = tools.size() == 1 ? TrayMenuContents::Copy::Direct : TrayMenuContents::Copy::Submenu;
  for (const auto& [id, tool] : tools) {
    // The direct item carries the fixed copy text; only submenu items show the tool's name.
    std::u16string text = contents.copy == TrayMenuContents::Copy::Direct ? std::u16string(kMenuCopyText)
                                                                          : menuText(tool.name);
    contents.tools.push_back(TrayMenuTool{id, std::move(text)});
  }
  return contents;
}

TrayMenuChoice trayMenuChoice(unsigned item, const std::vector<std::string>& targets) {
  if (item == kMenuOpenSettings) return {TrayMenuChoice::Kind::OpenSettings, {}};
  if (item == kMenuQuit) return {TrayMenuChoice::Kind::Quit, {}};
  if (item >= kMenuFirstCopy && item - kMenuFirstCopy < targets.size()) {
    return {TrayMenuChoice::Kind::Copy, targets[item - kMenuFirstCopy]};
  }
  return {};
}

}  // namespace dorivo
