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
rux_man_page(language.md rux n)
file(GLOB RUX_COMMAND_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/commands/*.md)
foreach(markdown ${RUX_COMMAND_PAGES})
  get_filename_component(name ${markdown} NAME_WE)
  rux_man_page(commands/${name}.md ${name} n)
endforeach()
add_custom_target(rux-man ALL DEPENDS ${RUX_MAN_FILES})
# The install's first step checks these are made before it copies anything.
set(RUX_MAN_CHECK)
foreach(page ${RUX_MAN_FILES})
  string(APPEND RUX_MAN_CHECK " \"${page}\"")
endforeach()
