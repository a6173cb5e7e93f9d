// names.cpp - prints every name ruxPlaceholders.h lists, one a line, for the
// placeholders test to compare with the library; with --public, only those
// whose prototype the public interface gives.
#include "ruxInt.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
#define RUX_PRINT_NAME(name) std::puts(#name);
#define RUX_PRINT_TYPED_NAME(type, name, ...) std::puts(#name);
    if (argc > 1 && std::strcmp(argv[1], "--public") == 0) {
        RUX_PLACEHOLDER_PUBLIC_FUNCTIONS(RUX_PRINT_NAME)
        return 0;
    }
    RUX_PLACEHOLDER_OBJ_PROCS(RUX_PRINT_NAME)
    RUX_PLACEHOLDER_NR_PROCS(RUX_PRINT_NAME)
    RUX_PLACEHOLDER_COMPILE_PROCS(RUX_PRINT_NAME)
    RUX_PLACEHOLDER_FUNCTIONS(RUX_PRINT_TYPED_NAME)
    RUX_PLACEHOLDER_TABLE_FUNCTIONS(RUX_PRINT_TYPED_NAME)
    RUX_PLACEHOLDER_PUBLIC_FUNCTIONS(RUX_PRINT_NAME)
    RUX_PLACEHOLDER_DATA(RUX_PRINT_TYPED_NAME)
    return 0;
}
