# Manual pages made from the Markdown of docs/ with lowdown: the shell in
# section 1, the C interface in section 3, the language and its commands in
# section n.  They install to <prefix>/man, the directory the library names
# as its docdir.  Without lowdown the pages are left out, and said so.
#
# Sets RUX_MAN_FILES to the pages it makes (empty without lowdown), and
# RUX_MAN_FILES_1, _3 and _n to those of each section, and adds the target
# rux-man that makes them.
find_program(RUX_LOWDOWN lowdown)
set(RUX_MAN_FILES)
set(RUX_MAN_FILES_1)
set(RUX_MAN_FILES_3)
set(RUX_MAN_FILES_n)
set(RUX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
if(NOT RUX_LOWDOWN)
  message(STATUS "lowdown not found: the manual pages are not made (tools/setup installs it)")
  return()
endif()

# rux_man_page(MARKDOWN NAME SECTION): MARKDOWN under docs/ becomes NAME.SECTION.
function(rux_man_page markdown name section)
  set(source ${CMAKE_SOURCE_DIR}/docs/${markdown})
  if(NOT EXISTS ${source})
    return()
  endif()
  set(page ${RUX_MAN_DIR}/man${section}/${name}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RUX_MAN_DIR}/man${section}
    COMMAND ruxsh ${CMAKE_SOURCE_DIR}/tools/manpage.rux ${RUX_LOWDOWN} ${source} ${page}
            ${name} ${section}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/tools/manpage.rux ruxsh
    COMMENT "Making the manual page ${name}(${section})"
    VERBATIM)
  set(RUX_MAN_FILES ${RUX_MAN_FILES} ${page} PARENT_SCOPE)
  set(RUX_MAN_FILES_${section} ${RUX_MAN_FILES_${section}} ${page} PARENT_SCOPE)
endfunction()

rux_man_page(ruxsh.md ruxsh 1)
rux_man_page(c-api.md rux 3)
rux_man_page(embedding.md rux-embedding 3)
rux_man_page(saro-c-api.md saro 3)
rux_man_page(mivo-c-api.md mivo 3)
rux_man_page(language.md rux n)
file(GLOB RUX_COMMAND_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/commands/*.md)
foreach(markdown ${RUX_COMMAND_PAGES})
  get_filename_component(name ${markdown} NAME_WE)
  rux_man_page(commands/${name}.md ${name} n)
endforeach()
# A page whose title names more than one command (`break` and `continue`)
# also opens under the other names, and the C interface's page under the
# name of each public function: such a page is one line that sources the
# real one.
# rux_man_alias(NAME SECTION PAGE): NAME.SECTION stands for PAGE (man<s>/<name>.<s>).
function(rux_man_alias name section page)
  set(alias ${RUX_MAN_DIR}/man${section}/${name}.${section})
  file(GENERATE OUTPUT ${alias} CONTENT ".so ${page}\n")
  set(RUX_MAN_FILES ${RUX_MAN_FILES} ${alias} PARENT_SCOPE)
  set(RUX_MAN_FILES_${section} ${RUX_MAN_FILES_${section}} ${alias} PARENT_SCOPE)
endfunction()
foreach(markdown ${RUX_COMMAND_PAGES})
  get_filename_component(page ${markdown} NAME_WE)
  file(STRINGS ${markdown} title REGEX "^# " LIMIT_COUNT 1)
  string(REGEX MATCHALL "`[A-Za-z_][A-Za-z0-9_:]*`" spans "${title}")
  foreach(span ${spans})
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${span}")
    string(REPLACE "::" "-" name "${name}")
    if(NOT name STREQUAL page AND NOT EXISTS ${CMAKE_SOURCE_DIR}/docs/commands/${name}.md)
      rux_man_alias(${name} n mann/${page}.n)
    endif()
  endforeach()
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/c-api.md)
  foreach(def ruxStubs.def:ruxStubs ruxOOStubs.def:ruxOOStubs)
    string(REPLACE ":" ";" def ${def})
    list(GET def 0 file)
    list(GET def 1 table)
    file(STRINGS ${CMAKE_SOURCE_DIR}/generic/${file} rows REGEX "^RUX_STUB_SLOT\\(${table}, ")
    foreach(row ${rows})
      if(row MATCHES "^RUX_STUB_SLOT\\(${table}, [0-9]+, [^,]+, ([A-Za-z_][A-Za-z0-9_]*),")
        rux_man_alias(${CMAKE_MATCH_1} 3 man3/rux.3)
      endif()
    endforeach()
  endforeach()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RUX_COMMAND_PAGES}
  ${CMAKE_SOURCE_DIR}/generic/ruxStubs.def ${CMAKE_SOURCE_DIR}/generic/ruxOOStubs.def)

add_custom_target(rux-man ALL DEPENDS ${RUX_MAN_FILES})
# The install's first step checks these are made before it copies anything.
set(RUX_MAN_CHECK)
foreach(page ${RUX_MAN_FILES})
  string(APPEND RUX_MAN_CHECK " \"${page}\"")
endforeach()
