#include "start/run.hpp"

#include "core/file/file.hpp"
#include "core/syscall/fatal.hpp"
#include "core/syscall/sys.hpp"
#include "lexer/lexer.hpp"

namespace start {

void run(int64_t argc, char** argv) {
    if (argc != 2) core::err_args();
    lexer::lex(core::get_file_content(argv[1]));
    done();
}

void done() {
    core::exit(0);
}

} // namespace start
