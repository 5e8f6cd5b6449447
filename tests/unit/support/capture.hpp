#pragma once
// Captures what the code under test writes to descriptor 1, where all of its output goes.

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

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

// Expects statement to end the process with status 1 after writing exactly output. Death
// tests see what the child writes to descriptor 2, so descriptor 1 is sent there.
#define EXPECT_ENDS_RUN_WITH(statement, output)                                                    \
    EXPECT_EXIT((dup2(2, 1), statement), ::testing::ExitedWithCode(1), ::testing::Eq(output))
