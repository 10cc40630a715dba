/*
 * Gives display names for Windows virtual-key codes without asking a system layout: letters,
 * digits, numpad digits and function keys are built from their codes, the rest are looked up in a
 * fixed table, and unknown codes get an empty string.
 */
#include "platform/key_names.h"

namespace dorivo::platform {
namespace {

struct KeyName {
  unsigned vk;
  const char16_t* name;
};

// What GetKeyNameTextW gives for these keys with a US English layout.
constexpr KeyName keyNames[] = {
    {0x08, u"Backspace"},  {0x09, u"Tab"},         {0x0C, u"Num 5"},       {0x0D, u"Enter"},
    {0x10, u"Shift"},      {0x11, u"Ctrl"},        {0x12, u"Alt"},         {0x13, u"Pause"},
    {0x14, u"Caps Lock"},  {0x1B, u"Esc"},         {0x20, u"Space"},       {0x21, u"Page Up"},
    {0x22, u"Page Down"},  {0x23, u"End"},         {0x24, u"Home"},        {0x25, u"Left"},
    {0x26, u"Up"},         {0x27, u"Right"},       {0x28, u"Down"},        {0x2C, u"Prnt Scrn"},
    {0x2D, u"Insert"},     {0x2E, u"Delete"},      {0x5B, u"Left Windows"}, {0x5C, u"Right Windows"},
    {0x5D, u"Application"}, {0x6A, u"Num *"},      {0x6B, u"Num +"},       {0x6D, u"Num -"},
    {0x6E, u"Num Del"},    {0x6F, u"Num /"},       {0x90, u"Num Lock"},    {0x91, u"Scroll Lock"},
    {0xA0, u"Shift"},      {0xA1, u"Right Shift"}, {0xA2, u"Ctrl"},        {0xA3, u"Right Ctrl"},
    {0xA4, u"Alt"},        {0xA5, u"Right Alt"},   {0xBA, u";"},           {0xBB, u"="},
    {0xBC, u","},          {0xBD, u"-"},           {0xBE, u"."},           {0xBF, u"/"},
    {0xC0, u"`"},          {0xDB, u"["},           {0xDC, u"\\"},          {0xDD, u"]"},
    {0xDE, u"'"},
};

// Widens each char to char16_t, which is enough for the ASCII text built here.
std::u16string asciiText(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::u16string keyNameText(unsigned virtualKey) {
  // Letters and digits: the key cap itself.
  if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) {
    return std::u16string(1, static_cast<char16_t>(virtualKey));
  }
  // Codes 0x60 to 0x69 are the numpad digits, so 0x63 gives "Num 3".
  if (virtualKey >= 0x60 && virtualKey <= 0x69) return asciiText("Num " + std::to_string(virtualKey - 0x60));
  // Function keys start at 0x70 and the offset is 0x6F, so 0x70 gives F1 and 0x87 gives F24.
  if (virtualKey >= 0x70 && virtualKey <= 0x87) return asciiText("F" + std::to_string(virtualKey - 0x6F));
  // A linear scan of the table; 0x10 and 0xA0 both read "Shift", as the table lists them.
  for (const KeyName& key : keyNames) {
    if (key.vk == virtualKey) return key.name;
  }
  // Any code not matched above gets an empty name.
  return {};
}

}  // namespace dorivo::platform
