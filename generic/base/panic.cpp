// panic.cpp - the single exit for broken invariants (interim form).
#include "ruxInt.h"

#include <stdlib.h>

extern "C" {

void Rux_PanicVA(const char *format, va_list argList) {
    vfprintf(stderr, format, argList);
    fputs("\n", stderr);
    fflush(stderr);
    abort();
}

void Rux_Panic(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    Rux_PanicVA(format, ap);
    va_end(ap);
}

} // extern "C"
