// The command router: the one way from the page into the native core. The commands are the
// modules' own (core/base/command.hpp); the router reads them from one list (core/lib/table.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/command.hpp"
#include "core/base/error.hpp"
#include "core/base/json.hpp"

namespace hvcore {

inline constexpr std::string_view kVersion = "0.1.0";

// Runs one command: address rewrite, name lookup, argument rules, reply. The body is the
// call's own: a command may work on it in place (an export converts its pixels there).
// Re-entrant; any number of calls may run at once. Before any command runs, a NUL character
// in any argument that names something (every argument but the contents "text", "data",
// "msg", "json", "state", "gallery" and "xmp", at any depth) is refused:
// "the argument '{key}' holds a NUL character".
Result<SharedBytes> dispatch(std::string_view name, const Json& args, std::span<std::uint8_t> body);

// Runs one command as dispatch does, but a long poll is parked instead of waited for: its
// answer comes later from whichever thread ends the wait. Every other command answers
// before this returns, on the calling thread.
void dispatch_async(std::string_view name, const Json& args, std::span<std::uint8_t> body, Answer answer);

// The whole command surface, built once. Lookup is exact and case-sensitive.
const Command* find_command(std::string_view name);
// Every command name, sorted, for listings and tests.
std::vector<std::string_view> command_names();

}  // namespace hvcore
