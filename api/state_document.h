#pragma once
// The state document: one compact JSON text describing the program, its tools, their addresses
// and their actions with key bindings, built from one State snapshot.
#include <string>

namespace dorivo {

struct Hub;
struct State;

// Reads start-with-Windows anew (throws its runtime_error); otherwise no side effects. Throws
// std::out_of_range for a tool without an enabled flag, which a published State never has.
std::string stateDocument(const Hub& hub, const State& state);

}  // namespace dorivo
