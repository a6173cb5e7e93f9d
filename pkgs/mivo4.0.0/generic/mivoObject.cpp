// mivoObject.cpp - objects of the extension's classes.
//
// Objects are core objects of a class's core class; the extension's own
// object records and their life cycle come with method invocation, so for
// now an object is the core object alone.
#include "mivoInt.h"

extern "C" {

// Stands in for object creation: makes the core object, without records,
// variables or constructors.
int MivoCreateObject(Rux_Interp *interp, const char *name, MivoClass *classPtr, int, Rux_Obj *const[]) {
    return Rux_NewObjectInstance(interp, classPtr->clsPtr, name, nullptr, 0, nullptr, 0) != nullptr ? RUX_OK
                                                                                                   : RUX_ERROR;
}

// Stands in for object deletion: no object records exist to delete.
int Mivo_DeleteObject(Rux_Interp *, MivoObject *) { return RUX_OK; }

// Stands in for the method-name mapping: every name is looked up as given.
int MivoMapMethodName(Rux_Interp *, Rux_Object, Rux_Class *, Rux_Obj *) { return RUX_BREAK; }

} // extern "C"
