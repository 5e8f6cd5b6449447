#include "support/fake_write.hpp"

#include "core/print/print.hpp"
#include "core/syscall/syscall.hpp"

namespace testing_support {

namespace {
constinit writer stand_in = nullptr;
} // namespace

write_stand_in::write_stand_in(writer fn) : saved_(stand_in) {
    stand_in = fn;
}

write_stand_in::~write_stand_in() {
    stand_in = saved_;
}

} // namespace testing_support

namespace core {

int64_t write(int64_t fd, const void* buffer, uint64_t count) {
    if (testing_support::stand_in != nullptr) return testing_support::stand_in(fd, buffer, count);
    return sys::syscall3(sys::nr_write, fd, reinterpret_cast<long>(buffer),
                         static_cast<long>(count));
}

} // namespace core
