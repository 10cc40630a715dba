/*
 * Keeps the system's hotkey registrations and the HotKeys table in step. registerBinding picks a
 * free id and registers it, apply brings the table in line with a State before it is published,
 * and setKeyBinding checks a combination against the other actions and registers it before
 * applySettings saves it. A pressed hotkey reaches onHotKey, which finds its entry and broadcasts
 * the action to the tool's open pages.
 */
#include "hub/hotkey_table.h"

#include "config/state.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/settings_changes.h"

namespace dorivo {

void HotKeys::attach(std::unique_ptr<HotKeyRegistrar> registrar) {
  registrar_ = std::move(registrar);
}

int HotKeys::registerBinding(const ActionRef& ref, const HotKey& hotKey) {
  if (!registrar_) return 0;
  // This size check lets the loop below always find a free id; without it, a full table would loop
  // forever.
  if (table_.size() >= static_cast<std::size_t>(maxHotKeyId)) return 0;
  int id = 0;
  // Ids wrap and skip taken ones. For example, with nextId_ at 0xBFFF and both 0xBFFF and 1 taken,
  // the loop gives id 2 and leaves nextId_ at 3.
  do {
    id = nextId_;
    nextId_ = id == maxHotKeyId ? 1 : id + 1;
  } while (table_.contains(id));
  // The entry goes in before the system call and is erased on refusal, so a refused registration
  // leaves the table as it was.
  table_.emplace(id, HotKeyEntry{ref, hotKey});
  if (registrar_->registerHotKey(id, hotKey.mods | modNoRepeat, hotKey.vk)) return id;
  table_.erase(id);
  return 0;
}

void HotKeys::withdraw(int id) {
  if (table_.erase(id) != 0 && registrar_) registrar_->unregisterHotKey(id);
}

void HotKeys::apply(State& next) {
  // An entry is kept only while its binding is active and the saved combination still equals the
  // registered one. Otherwise it is unregistered and erased, and erase yields the next iterator.
  for (auto entry = table_.begin(); entry != table_.end();) {
    const auto& [id, binding] = *entry;
    const auto bound = next.settings.keys.find(binding.ref);
    if (isBindingActive(next, binding.ref) && bound != next.settings.keys.end() &&
        bound->second == binding.hotKey) {
      next.registered.insert(binding.ref);
      ++entry;
    } else {
      if (registrar_) registrar_->unregisterHotKey(id);
      entry = table_.erase(entry);
    }
  }
  // A binding refused here (another program holds it, or an earlier binding of this walk) stays
  // saved and is tried again at the next change.
  for (const auto& [ref, hotKey] : next.settings.keys) {
    if (!isBindingActive(next, ref) || next.registered.contains(ref)) continue;
    if (registerBinding(ref, hotKey) != 0) next.registered.insert(ref);
  }
}

void HotKeys::unregisterAll() {
  if (registrar_) {
    for (const auto& entry : table_) registrar_->unregisterHotKey(entry.first);
  }
  table_.clear();
}

const HotKeyEntry* HotKeys::findPressed(int id, std::uint32_t lParam) const {
  const auto entry = table_.find(id);
  if (entry == table_.end()) return nullptr;
  const HotKey& hotKey = entry->second.hotKey;
  // A message whose virtual key or modifier bits differ from the stored binding finds nothing.
  if (hotKey.vk != ((lParam >> 16) & 0xFFFF) || hotKey.mods != (lParam & 0xF)) return nullptr;
  return &entry->second;
}

void attachHotKeyRegistrar(Hub& hub, std::unique_ptr<HotKeyRegistrar> registrar) {
  hub.hotKeys.attach(std::move(registrar));
  // The copy's registered set is cleared so that apply rebuilds it from the kept entries and the
  // new registrations.
  auto next = std::make_shared<State>(*currentState(hub));
  next->registered.clear();
  hub.hotKeys.apply(*next);
  publishState(hub, std::move(next));
}

std::string setKeyBinding(Hub& hub, const ActionRef& ref, const std::optional<HotKey>& hotKey) {
  const std::shared_ptr<const State> current = currentState(hub);
  Settings settings = current->settings;
  int newId = 0;
  if (hotKey) {
    for (const auto& [other, bound] : settings.keys) {
      // A clash refuses the request only when the other action still exists in a current tool. A
      // binding left over from a missing tool or action does not block.
      if (other == ref || bound != *hotKey) continue;
      const auto tool = current->tools.find(other.tool);
      if (tool == current->tools.end()) continue;
      if (const ToolAction* action = findAction(tool->second, other.action)) {
        return action->name + " で使っています";
      }
    }
    const auto existing = settings.keys.find(ref);
    // A binding that already has this combination and is registered needs no second registration.
    const bool alreadyLive = existing != settings.keys.end() && existing->second == *hotKey &&
                             current->registered.contains(ref);
    settings.keys[ref] = *hotKey;
    const auto flag = settings.tools.find(ref.tool);
    // Registered before the settings are applied, so that a refused combination leaves the
    // old binding live and nothing saved.
    if (flag != settings.tools.end() && flag->second && !alreadyLive) {
      newId = hub.hotKeys.registerBinding(ref, *hotKey);
      if (newId == 0) return "このキーはほかのアプリが使っています";
    }
  } else {
    settings.keys.erase(ref);
  }
  try {
    applySettings(hub, std::move(settings));
  } catch (...) {
    // Withdrawing the id registered above keeps the table from holding a registration whose
    // settings were never applied.
    if (newId != 0) hub.hotKeys.withdraw(newId);
    throw;
  }
  return "";
}

void onHotKey(Hub& hub, int id, std::uint32_t lParam) {
  if (const HotKeyEntry* entry = hub.hotKeys.findPressed(id, lParam)) {
    broadcastAction(hub, entry->ref.tool, entry->ref.action);
  }
}

}  // namespace dorivo
