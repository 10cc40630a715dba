#pragma once
// Lines on the parent console (with --console); lost silently when no console is attached.
#include <functional>
#include <string_view>

namespace dorivo {

// Writes `text` as one line to standard error when `toError` is set, else to standard output.
void writeConsoleLine(std::string_view text, bool toError = false);

// Where console lines go. Tests replace it to see the lines; an empty sink restores the console.
// Gives the previous sink.
using ConsoleSink = std::function<void(std::string_view text, bool toError)>;
ConsoleSink setConsoleSink(ConsoleSink sink);

}  // namespace dorivo
