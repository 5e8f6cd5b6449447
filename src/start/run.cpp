#include "start/run.hpp"

#include "core/file/file.hpp"
#include "core/print/print.hpp"
#include "core/syscall/fatal.hpp"
#include "core/syscall/sys.hpp"
#include "lexer/lexer.hpp"

namespace start {

void run(int64_t argc, char** argv) {
    if (argc != 2) core::err_args();
    lexer::lex(core::get_file_content(argv[1]));
    done();
}

// Output that did not arrive makes a translation that users cannot have: a failure.
void done() {
    core::exit(core::output.lost ? 1 : 0);
}

} // namespace start
