#pragma once
// The run sequence: argument check, loading, translation, status 0.

#include <cstdint>

namespace start {

[[noreturn]] void run(int64_t argc, char** argv);
[[noreturn]] void done();

} // namespace start
