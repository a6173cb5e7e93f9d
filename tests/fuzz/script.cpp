// script.cpp - one input is one script, evaluated in a fresh interpreter.
//
// Whatever the script does, the interpreter must answer with a result or an
// error and then delete cleanly: the sanitizers and the leak check at the end
// of each run are the oracle.
#include "fuzz.h"

#include <cstdint>
#include <vector>

namespace {

// Host variables the script sees as linked globals, one of each kind of
// conversion, so that inputs can write, unset, trace and upvar them.
struct HostVars {
    int i = 7;
    double d = 1.5;
    int b = 1;
    char *s = nullptr;
    Rux_WideInt w = -1;
    signed char c = 0;
    unsigned short us = 0;
    unsigned int ui = 0;
    float f = 0;
    uint64_t uw = 0;
    int readOnly = 42;
};

void LinkHostVars(Rux_Interp *interp, HostVars *vars) {
    struct Row {
        const char *name;
        void *addr;
        int type;
    };
    const Row rows[] = {
        {"link_int", &vars->i, RUX_LINKTYPE_INT},
        {"link_double", &vars->d, RUX_LINKTYPE_DOUBLE},
        {"link_bool", &vars->b, RUX_LINKTYPE_BOOLEAN},
        {"link_string", &vars->s, RUX_LINKTYPE_STRING},
        {"link_wide", &vars->w, RUX_LINKTYPE_WIDE_INT},
        {"link_char", &vars->c, RUX_LINKTYPE_CHAR},
        {"link_ushort", &vars->us, RUX_LINKTYPE_USHORT},
        {"link_uint", &vars->ui, RUX_LINKTYPE_UINT},
        {"link_float", &vars->f, RUX_LINKTYPE_FLOAT},
        {"link_wuint", &vars->uw, RUX_LINKTYPE_WIDE_UINT},
        {"link_ro", &vars->readOnly, RUX_LINKTYPE_INT | RUX_LINKTYPE_READ_ONLY},
    };
    for (const Row &row : rows) {
        Rux_LinkVar(interp, row.name, static_cast<char *>(row.addr), row.type);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) {
        return -1;
    }
    // An exact-size copy, without a terminator, so that a read past the given
    // length is an overflow the sanitizer reports.
    std::vector<char> script(data, data + size);
    Rux_Interp *interp = fuzz::NewInterp();
    HostVars vars;
    LinkHostVars(interp, &vars);
    const int code = Rux_EvalEx(interp, script.data(), static_cast<int>(size), 0);
    // The result and the return options are string forms a host reads back.
    Rux_GetString(Rux_GetObjResult(interp));
    Rux_Obj *options = Rux_GetReturnOptions(interp, code);
    Rux_IncrRefCount(options);
    Rux_GetString(options);
    Rux_DecrRefCount(options);
    Rux_DeleteInterp(interp);
    // A string link's text belongs to the host once the interpreter is gone.
    Rux_Free(vars.s);
    return 0;
}
