/*
 * ruxPlaceholders.h - every procedure and record the library calls before the
 * area that defines it is built, each listed once.
 *
 * An entry is declared weak, here and nowhere else: until its area is linked
 * in, its address is null, and every caller tests the address and takes its
 * fallback (a command answers that it is not yet available, a start-up or
 * teardown step is skipped, an optional check is not made).  A name on these
 * lists must not be defined anywhere in the library.  The area that builds
 * one deletes its line here, declares it in the ordinary way next to its
 * other declarations and, when the caller's fallback has become dead, drops
 * the null test; a built-in command's row in interp/builtins.h then names
 * the procedure BUILT instead of LATER.  The placeholders test compares these
 * lists with the weak references of the library's object files, so a stale,
 * missing or defined entry, or a weak declaration anywhere else, fails it.
 */
#ifndef RUX_PLACEHOLDERS_H
#define RUX_PLACEHOLDERS_H

/* Object procedures of commands (Rux_ObjCmdProc). */
#define RUX_PLACEHOLDER_OBJ_PROCS(X)

/* Non-recursive procedures of commands (Rux_ObjCmdProc). */
#define RUX_PLACEHOLDER_NR_PROCS(X)

/* Compile procedures of commands (CompileProc). */
#define RUX_PLACEHOLDER_COMPILE_PROCS(X)

/* Other functions: return type, name, parameters. */
#define RUX_PLACEHOLDER_FUNCTIONS(X)

/* Functions of the function tables that nothing else calls yet: return
 * type, name, parameters.  A slot of any placeholder answers with a failure
 * ("<name>: not yet available" when given an interpreter) until it is
 * built; the slot then holds the function itself. */
#define RUX_PLACEHOLDER_TABLE_FUNCTIONS(X)

/* Functions whose prototype the public interface already gives: only
 * marked weak here. */
#define RUX_PLACEHOLDER_PUBLIC_FUNCTIONS(X)

/* Data objects: type, name. */
#define RUX_PLACEHOLDER_DATA(X)

/* Hidden as well: an entry the library does not define stays null, and a host
 * program that happens to define a function of the same name is not called
 * in its place. */
#define RUX_PLACEHOLDER_WEAK __attribute__((weak, visibility("hidden")))
#define RUX_DECLARE_PLACEHOLDER_OBJ_PROC(name)                                \
    RUX_INT_EXTERN Rux_ObjCmdProc name RUX_PLACEHOLDER_WEAK;
#define RUX_DECLARE_PLACEHOLDER_COMPILE_PROC(name)                            \
    RUX_INT_EXTERN CompileProc name RUX_PLACEHOLDER_WEAK;
#define RUX_DECLARE_PLACEHOLDER_FUNCTION(type, name, params)                  \
    RUX_INT_EXTERN type name params RUX_PLACEHOLDER_WEAK;
#define RUX_PLACEHOLDER_PRAGMA(text) _Pragma(#text)
#define RUX_DECLARE_PLACEHOLDER_PUBLIC(name) RUX_PLACEHOLDER_PRAGMA(weak name)
#define RUX_DECLARE_PLACEHOLDER_DATA(type, name)                              \
    RUX_INT_EXTERN type name RUX_PLACEHOLDER_WEAK;

RUX_PLACEHOLDER_OBJ_PROCS(RUX_DECLARE_PLACEHOLDER_OBJ_PROC)
RUX_PLACEHOLDER_NR_PROCS(RUX_DECLARE_PLACEHOLDER_OBJ_PROC)
RUX_PLACEHOLDER_COMPILE_PROCS(RUX_DECLARE_PLACEHOLDER_COMPILE_PROC)
RUX_PLACEHOLDER_FUNCTIONS(RUX_DECLARE_PLACEHOLDER_FUNCTION)
RUX_PLACEHOLDER_TABLE_FUNCTIONS(RUX_DECLARE_PLACEHOLDER_FUNCTION)
RUX_PLACEHOLDER_PUBLIC_FUNCTIONS(RUX_DECLARE_PLACEHOLDER_PUBLIC)
RUX_PLACEHOLDER_DATA(RUX_DECLARE_PLACEHOLDER_DATA)

#endif /* RUX_PLACEHOLDERS_H */
