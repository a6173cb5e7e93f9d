/*
 * plain.c - a library that needs nothing of the core, for the C tests of
 * loading: its entry points only answer numbers, and one is exported only
 * under its name with a leading underscore.
 */
#define EXPORT __attribute__((visibility("default")))

EXPORT int Plain_Init(void *interp) {
    (void)interp;
    return 42;
}

EXPORT int plainValue = 7;

/* What some toolchains make of a C name. */
EXPORT int Underscored(void) __asm__("_Underscored");
int Underscored(void) {
    return 5;
}
