/* exthost.c - a host that loads an extension library itself and runs its
 * entry point, then a script that calls the command the extension made.
 *   exthost LIBRARY */
#include <rux.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: exthost LIBRARY\n");
        return 2;
    }
    Rux_FindExecutable(argv[0]);
    void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* ISO C converts no object pointer to a function pointer: dlsym's
     * answer is copied into one. */
    void *entry = dlsym(handle, "Ext_Init");
    int (*init)(Rux_Interp *);
    if (entry == NULL) {
        fprintf(stderr, "no Ext_Init\n");
        return 1;
    }
    memcpy(&init, &entry, sizeof init);
    Rux_Interp *interp = Rux_CreateInterp();
    int code = init(interp);
    printf("%d %s\n", code, Rux_GetStringResult(interp));
    if (code == RUX_OK) {
        code = Rux_Eval(interp, "list [twice 21] [catch {twice x} m] $m");
        printf("%d %s\n", code, Rux_GetStringResult(interp));
    }
    Rux_DeleteInterp(interp);
    Rux_Finalize();
    return 0;
}
