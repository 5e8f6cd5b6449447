#pragma once
// The allocation trace lines the heap prints, for building expected output.

#include <cstdint>
#include <string>

namespace testing_support {

inline std::string served(uint64_t end, uint64_t size) {
    return "[MALLOC] INFO new address: " + std::to_string(end) + " allocated " +
           std::to_string(size) + " bytes\n";
}

inline std::string refused(uint64_t end, uint64_t requested_end) {
    return "[MALLOC] ERROR rax address: " + std::to_string(end) +
           "\nrdx address: " + std::to_string(requested_end);
}

} // namespace testing_support
