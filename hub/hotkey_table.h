#pragma once
// The table of hotkeys registered with the system and its upkeep: registering one binding,
// bringing the registrations in line with a new State, setting one binding, and finding the
// binding of a pressed hotkey. Everything here runs on the UI thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/hotkey.h"

namespace dorivo {

struct Hub;
struct State;

// Hotkey ids the system allows for a program: 1..0xBFFF.
inline constexpr int maxHotKeyId = 0xBFFF;

struct HotKeyEntry {
  ActionRef ref;
  HotKey hotKey;
};

// Hotkey id -> the binding registered under it.
using HotKeyTable = std::map<int, HotKeyEntry>;

// The system side of a registration (RegisterHotKey/UnregisterHotKey on the tray window).
// `mods` already includes modNoRepeat. registerHotKey gives false when the system refuses,
// for instance because another program holds the combination.
class HotKeyRegistrar {
 public:
  virtual ~HotKeyRegistrar() = default;
  virtual bool registerHotKey(int id, std::uint32_t mods, std::uint32_t vk) = 0;
  virtual void unregisterHotKey(int id) = 0;
};

// The hotkeys registered with the system: which binding each id stands for, the id to try
// next, and the registrar that talks to the system. The Hub holds one. Every call comes from the
// UI thread (settings changes run there, WM_HOTKEY arrives there, and shutdown empties the table
// there), so nothing here takes a lock: workers reach the table only through runOnUiThread.
class HotKeys {
 public:
  // Installs the system side (none until the tray window exists). Registers nothing by itself:
  // attachHotKeyRegistrar follows with apply and publishes the result.
  void attach(std::unique_ptr<HotKeyRegistrar> registrar);

  // Registers one binding under a fresh id and gives the id, or 0 when the table is full, no
  // registrar is attached, or the system refuses.
  int registerBinding(const ActionRef& ref, const HotKey& hotKey);

  // Unregisters `id` and drops its entry; nothing when the id is not in the table.
  void withdraw(int id);

  // Brings the table in line with the unpublished `next`: keeps what still applies, unregisters
  // the rest, registers what is missing, and fills next.registered.
  void apply(State& next);

  // Unregisters every id and empties the table (shutdown).
  void unregisterAll();

  // The entry of a WM_HOTKEY message: found by id, and matching the keys carried in lParam
  // (vk in the high word, modifiers in the low four bits). nullptr otherwise.
  const HotKeyEntry* findPressed(int id, std::uint32_t lParam) const;

  // What is registered now, id -> binding.
  const HotKeyTable& entries() const { return table_; }

 private:
  HotKeyTable table_;
  int nextId_ = 1;
  std::unique_ptr<HotKeyRegistrar> registrar_;
};

// Installs the system registrar and publishes a copy of the current State with its bindings
// registered (the portable part of attaching the tray window).
void attachHotKeyRegistrar(Hub& hub, std::unique_ptr<HotKeyRegistrar> registrar);

// Binds (or with no `hotKey`, clears) one action and applies the settings. Gives "" on success,
// or the refusal text: "<other action's name> で使っています" or
// "このキーはほかのアプリが使っています". Throws what applySettings throws.
std::string setKeyBinding(Hub& hub, const ActionRef& ref, const std::optional<HotKey>& hotKey);

// WM_HOTKEY: sends the pressed binding's action to its tool's open pages; ignores a message
// that matches no entry.
void onHotKey(Hub& hub, int id, std::uint32_t lParam);

}  // namespace dorivo
