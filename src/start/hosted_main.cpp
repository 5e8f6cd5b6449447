// An ordinary hosted entry for sanitizer and fuzzing builds; the run itself is the same.

#include "start/run.hpp"

int main(int argc, char** argv) {
    start::run(argc, argv);
}
