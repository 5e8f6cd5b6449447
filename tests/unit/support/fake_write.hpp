#pragma once
// The unit tests link this file's write in place of sumc's: the real system call, unless a
// test puts a stand-in here to see how short and failed writes are handled.

#include <cstdint>

namespace testing_support {

using writer = int64_t (*)(int64_t fd, const void* buffer, uint64_t count);

// While one lives, every write of the code under test goes to fn instead.
class write_stand_in {
  public:
    explicit write_stand_in(writer fn);
    ~write_stand_in();
    write_stand_in(const write_stand_in&) = delete;
    write_stand_in& operator=(const write_stand_in&) = delete;

  private:
    writer saved_;
};

} // namespace testing_support
