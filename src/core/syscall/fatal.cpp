/*
 * Ends the run after a failed step: the message goes out first, since exit_err never returns.
 */
#include "core/syscall/fatal.hpp"

#include "core/print/print.hpp"
#include "core/syscall/sys.hpp"

namespace core {

void err_args() {
    putstr(EARGCNT);
    exit_err();
}

void err_malloc() {
    putstr(EMALLOC);
    exit_err();
}

void err_lseek() {
    putstr(ELSEEK);
    exit_err();
}

void err_read() {
    putstr(EREAD);
    exit_err();
}

// The path follows on the same line because EOPEN carries no newline.
void err_open(const char* path) {
    putstr(EOPEN);
    putendl(path);
    exit_err();
}

} // namespace core
