// ruxtest.cpp - the script-test host.
//
// Runs one .test file and prints "N passed, N failed".  The `test` command
// and the interpreter it needs arrive with the interpreter core; until then
// the host only checks that it was given a readable file.
#include "rux.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.test\n", argv[0]);
        return 2;
    }
    FILE *f = std::fopen(argv[1], "r");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::fclose(f);
    std::fprintf(stderr, "%s: no interpreter in this build yet\n", argv[1]);
    return 1;
}
