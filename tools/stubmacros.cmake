# stubmacros.cmake - writes the call macros of a function table from its
# rows, one "#define Rux_Foo (ruxStubsPtr->rux_Foo)" a slot, for extensions
# built with USE_RUX_STUBS.  The preprocessor cannot make a #define out of a
# row, so the build runs this instead.
#   cmake -DDEF=generic/ruxStubs.def -DOUT=.../ruxStubMacros.h -P stubmacros.cmake
# TABLE names the table whose rows are read (ruxStubs unless given); the
# macros call through the pointer named TABLE followed by "Ptr".  TABLE may
# name several tables, separated by ";", each through its own pointer; a
# function that is a row of two of them is called through the first.
# SKIP names a table whose functions get no macro here: a function that is a
# row of both an internal table and the public one is called through the
# public table, whose macro already has its name.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED TABLE)
  set(TABLE ruxStubs)
endif()
get_filename_component(header "${OUT}" NAME)
get_filename_component(source "${DEF}" NAME)
string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" guard "${header}")
string(REGEX REPLACE "([A-Z])([A-Z][a-z])" "\\1_\\2" guard "${guard}")
string(TOUPPER "${guard}" guard)
string(REGEX REPLACE "[^A-Z0-9]" "_" guard "${guard}")
# A row may break its line anywhere after its opening parenthesis, so rows
# are read from the whole text, each from a line start up to its field.
file(READ "${DEF}" body)
set(blank "[ \t\r\n]*")
set(word "[A-Za-z_][A-Za-z0-9_]*")
# rows_of(OUT TABLE): the "name;field" pairs of the table's rows, in order.
function(rows_of out table)
  string(REGEX MATCHALL
    "\nRUX_STUB_SLOT\\(${table},${blank}[0-9]+,[^,]+,${blank}${word},${blank}${word},"
    found "\n${body}")
  set(pairs)
  foreach(row IN LISTS found)
    if(NOT row MATCHES ",${blank}(${word}),${blank}(${word}),$")
      message(FATAL_ERROR "stubmacros: cannot read the row: ${row}")
    endif()
    list(APPEND pairs "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endforeach()
  set(${out} "${pairs}" PARENT_SCOPE)
endfunction()
set(skipped)
if(DEFINED SKIP)
  rows_of(skipPairs ${SKIP})
  set(index 0)
  list(LENGTH skipPairs length)
  while(index LESS length)
    list(GET skipPairs ${index} name)
    list(APPEND skipped "${name}")
    math(EXPR index "${index} + 2")
  endwhile()
endif()
set(text "/* ${header} - made by tools/stubmacros.cmake from ${source}; do\n")
string(APPEND text " * not edit.  Every call of the public interface goes through the table\n")
string(APPEND text " * that the stub library bound. */\n")
string(APPEND text "#ifndef ${guard}\n#define ${guard}\n\n")
foreach(table IN LISTS TABLE)
  rows_of(pairs ${table})
  list(LENGTH pairs length)
  if(length EQUAL 0)
    message(FATAL_ERROR "stubmacros: no rows of ${table} in ${DEF}")
  endif()
  set(index 0)
  while(index LESS length)
    list(GET pairs ${index} name)
    math(EXPR index "${index} + 1")
    list(GET pairs ${index} field)
    math(EXPR index "${index} + 1")
    if(NOT name IN_LIST skipped)
      string(APPEND text "#define ${name} (${table}Ptr->${field})\n")
      list(APPEND skipped "${name}")
    endif()
  endwhile()
endforeach()
string(APPEND text "\n#endif /* ${guard} */\n")
# Rewritten only when it changes, so that a touched .def rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
