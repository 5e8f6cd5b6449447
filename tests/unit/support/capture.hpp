#pragma once
// Captures what the code under test writes to descriptor 1, where all of its output goes.

#include <string>

namespace testing_support {

class stdout_capture {
  public:
    stdout_capture();
    ~stdout_capture();
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    // Everything written since construction or the last take().
    std::string take();

  private:
    int saved_;
    int file_;
};

// Runs fn with descriptor 1 captured and returns what it wrote.
template <typename Fn> std::string captured(Fn fn) {
    stdout_capture capture;
    fn();
    return capture.take();
}

} // namespace testing_support
