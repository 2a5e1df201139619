// How a run of the tool reports: notes on standard error, at most one document on standard
// output, and at most one failure line, always the last thing written. Both streams are written
// with write(2) whole, so nothing waits in a buffer when the process ends with _exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace hvvision {

// Writes "vision: " + message + "\n" to standard error at once.
void note(std::string_view message);

// Writes message + "\n" to standard error and ends the process with status 1. Abandoned
// stages may still be running; _exit leaves them and every destructor alone.
[[noreturn]] void fail(std::string_view message);

// Writes document + "\n" to standard output and ends the process with status 0.
[[noreturn]] void finish(std::string_view document);

// Removes `dir` and what it holds when the run ends (private hand-over folders); the run
// ends with _exit, which runs no destructor.
void remove_at_end(std::filesystem::path dir);

// Ends the process with status 0 without writing anything (verbs that only write a file).
[[noreturn]] void finish_quietly();

// The compact text of a document, or none when it holds a number JSON cannot hold (NaN,
// infinities): the serialiser would write those as null, which a reader takes for "nothing
// found" or a coordinate.
std::optional<std::string> compact(const hvcore::Json& document);

// The shortest decimal text that reads back to the same double (non-finite: none).
std::optional<std::string> shortest(double v);

// A time limit as the guard's line writes it: always with a fractional part ("10.0", "0.25").
std::string limit_text(double seconds);

}  // namespace hvvision
