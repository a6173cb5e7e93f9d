# stubmacros.cmake - writes the call macros of the public function table
# from the rows of ruxStubs.def, one "#define Rux_Foo (ruxStubsPtr->rux_Foo)"
# a slot, for extensions built with USE_RUX_STUBS.  The preprocessor cannot
# make a #define out of a row, so the build runs this instead.
#   cmake -DDEF=generic/ruxStubs.def -DOUT=.../ruxStubMacros.h -P stubmacros.cmake
file(STRINGS "${DEF}" rows REGEX "^RUX_STUB_SLOT\\(ruxStubs, ")
set(text "/* ruxStubMacros.h - made by tools/stubmacros.cmake from ruxStubs.def; do\n")
string(APPEND text " * not edit.  Every call of the public interface goes through the table\n")
string(APPEND text " * that Rux_InitStubs bound. */\n")
string(APPEND text "#ifndef RUX_STUB_MACROS_H\n#define RUX_STUB_MACROS_H\n\n")
set(count 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^RUX_STUB_SLOT\\(ruxStubs, ([0-9]+), [^,]+, ([A-Za-z_][A-Za-z0-9_]*), ([A-Za-z_][A-Za-z0-9_]*),")
    message(FATAL_ERROR "stubmacros: cannot read the row: ${row}")
  endif()
  string(APPEND text "#define ${CMAKE_MATCH_2} (ruxStubsPtr->${CMAKE_MATCH_3})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "stubmacros: no rows of ruxStubs in ${DEF}")
endif()
string(APPEND text "\n#endif /* RUX_STUB_MACROS_H */\n")
# Rewritten only when it changes, so that a touched .def rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
