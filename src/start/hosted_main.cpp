// An ordinary hosted entry for sanitizer and fuzzing builds; the run itself is the same.

#include <sys/auxv.h>

#include "lexer/vars/name_index.hpp"
#include "start/run.hpp"

int main(int argc, char** argv) {
    lexer::key_names(reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM)));
    start::run(argc, argv);
}
