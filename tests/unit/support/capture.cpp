/*
 * Points descriptor 1 at an in-memory file, reads back what was written there, and restores the
 * old descriptor on destruction.
 */
#include "support/capture.hpp"

#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

stdout_capture::stdout_capture() : saved_(dup(1)), file_(memfd_create("stdout", 0)) {
    if (saved_ < 0 || file_ < 0 || dup2(file_, 1) < 0)
        throw std::runtime_error("cannot capture descriptor 1");
}

stdout_capture::~stdout_capture() {
    dup2(saved_, 1);
    close(saved_);
    close(file_);
}

std::string stdout_capture::take() {
    std::string out;
    // Descriptor 1 is a duplicate of file_ and shares its offset, so the current position equals
    // the number of bytes written since the last reset.
    const off_t end = lseek(file_, 0, SEEK_CUR);
    out.resize(static_cast<size_t>(end));
    if (end > 0 && pread(file_, out.data(), out.size(), 0) != end)
        throw std::runtime_error("cannot read captured output");
    if (ftruncate(file_, 0) != 0 || lseek(file_, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot reset capture");
    return out;
}

} // namespace testing_support
