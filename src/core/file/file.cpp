#include "core/file/file.hpp"

#include "core/mem/mem.hpp"
#include "core/syscall/fatal.hpp"
#include "core/syscall/sys.hpp"

namespace core {

char* get_file_content(const char* path) {
    const int64_t fd = open(path, 0);
    if (fd < 0) err_open(path);
    char* text = read_file(fd);
    close(fd);
    return text;
}

char* read_file(int64_t fd) {
    // A read of nothing fails on a directory, whose queried length may be huge: catch it
    // before that length reaches the allocator.
    char probe = 0;
    if (read(fd, &probe, 0) < 0) err_read();

    const int64_t length = get_file_size(fd);
    if (length < 0) err_lseek();
    const auto size = static_cast<uint64_t>(length);

    auto* text = static_cast<char*>(malloc(size + 1));
    if (text == nullptr) err_malloc();
    if (lseek(fd, 0, seek_set) != 0) err_lseek();

    // One read delivers at most about 2 GiB, so keep reading until the queried length has
    // arrived or the file ends early; never more than the block holds.
    uint64_t total = 0;
    while (total < size) {
        const int64_t got = read(fd, text + total, size - total);
        if (got < 0) err_read();
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
    }
    text[total] = '\0';
    return text;
}

} // namespace core
