// alloc.cpp - memory allocation (interim: straight to the system allocator).
#include "ruxInt.h"

#include <stdlib.h>

extern "C" {

char *Rux_Alloc(unsigned int size) {
    char *p = static_cast<char *>(malloc(size ? size : 1));
    if (p == nullptr) {
        Rux_Panic("unable to alloc %u bytes", size);
    }
    return p;
}
char *Rux_AttemptAlloc(unsigned int size) {
    return static_cast<char *>(malloc(size ? size : 1));
}
char *Rux_Realloc(char *ptr, unsigned int size) {
    char *p = static_cast<char *>(realloc(ptr, size ? size : 1));
    if (p == nullptr) {
        Rux_Panic("unable to realloc %u bytes", size);
    }
    return p;
}
char *Rux_AttemptRealloc(char *ptr, unsigned int size) {
    return static_cast<char *>(realloc(ptr, size ? size : 1));
}
void Rux_Free(char *ptr) { free(ptr); }
Rux_Obj *RuxThreadAllocObj(void) {
    return static_cast<Rux_Obj *>(malloc(sizeof(Rux_Obj)));
}
void RuxThreadFreeObj(Rux_Obj *objPtr) { free(objPtr); }

} // extern "C"
