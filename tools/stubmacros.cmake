# stubmacros.cmake - writes the call macros of a public function table from
# its rows, one "#define Rux_Foo (ruxStubsPtr->rux_Foo)" a slot, for
# extensions built with USE_RUX_STUBS.  The preprocessor cannot make a
# #define out of a row, so the build runs this instead.
#   cmake -DDEF=generic/ruxStubs.def -DOUT=.../ruxStubMacros.h -P stubmacros.cmake
# TABLE names the table whose rows are read (ruxStubs unless given); the
# macros call through the pointer named TABLE followed by "Ptr".
if(NOT DEFINED TABLE)
  set(TABLE ruxStubs)
endif()
get_filename_component(header "${OUT}" NAME)
get_filename_component(source "${DEF}" NAME)
string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" guard "${header}")
string(REGEX REPLACE "([A-Z])([A-Z][a-z])" "\\1_\\2" guard "${guard}")
string(TOUPPER "${guard}" guard)
string(REGEX REPLACE "[^A-Z0-9]" "_" guard "${guard}")
file(STRINGS "${DEF}" rows REGEX "^RUX_STUB_SLOT\\(${TABLE}, ")
set(text "/* ${header} - made by tools/stubmacros.cmake from ${source}; do\n")
string(APPEND text " * not edit.  Every call of the public interface goes through the table\n")
string(APPEND text " * that the stub library bound. */\n")
string(APPEND text "#ifndef ${guard}\n#define ${guard}\n\n")
set(count 0)
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^RUX_STUB_SLOT\\(${TABLE}, ([0-9]+), [^,]+, ([A-Za-z_][A-Za-z0-9_]*), ([A-Za-z_][A-Za-z0-9_]*),")
    message(FATAL_ERROR "stubmacros: cannot read the row: ${row}")
  endif()
  string(APPEND text "#define ${CMAKE_MATCH_2} (${TABLE}Ptr->${CMAKE_MATCH_3})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "stubmacros: no rows of ${TABLE} in ${DEF}")
endif()
string(APPEND text "\n#endif /* ${guard} */\n")
# Rewritten only when it changes, so that a touched .def rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
