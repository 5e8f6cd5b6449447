# `cmake --build --preset release --target package` makes sumc_<version>_amd64.deb.

# The manual pages carry the version too; a release must not ship them out of step.
file(GLOB _manual_pages ${PROJECT_SOURCE_DIR}/doc/*.1)
foreach(page IN LISTS _manual_pages)
  file(STRINGS ${page} _title REGEX "^\\.TH ")
  if(NOT _title MATCHES "\"[a-z-]+ ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${page}: its .TH line does not name version ${PROJECT_VERSION}")
  endif()
endforeach()

# Debian wants manual pages and the changelog compressed, without a timestamp. Every
# page under doc/ is installed, so a new command's page needs no line here.
find_program(GZIP gzip REQUIRED)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^sumc \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: its first entry is not version ${PROJECT_VERSION}")
endif()
set(_compressed)
foreach(source IN LISTS _manual_pages ITEMS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
  get_filename_component(_name ${source} NAME)
  set(_out ${PROJECT_BINARY_DIR}/compressed/${_name}.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND sh -c "${GZIP} -9nc \"$0\" > \"$1\"" ${source} ${_out}
    DEPENDS ${source} VERBATIM)
  list(APPEND _compressed ${_out})
  if(_name STREQUAL "changelog")
    install(FILES ${_out} DESTINATION share/doc/sumc)
  else()
    install(FILES ${_out} DESTINATION share/man/man1)
  endif()
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/compressed)
add_custom_target(compressed_docs ALL DEPENDS ${_compressed})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/sumc RENAME copyright)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
  RENAME sumc)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sumc)
set(CPACK_PACKAGE_VENDOR "the sumc authors")
set(CPACK_PACKAGE_CONTACT "the sumc authors <sumc@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "translator of sums of variables and constants into x86-64 instructions")
# Debian wraps nothing: each line stays under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "sumc reads one source file of assignments such as b = a + 3 and writes the
x86-64 instructions (Intel syntax) that compute them, together with an
allocation trace and a token dump, to standard output. sumc-run takes a source
all the way to a running program and prints every variable's value, or its
value after each statement by source line. sumc-explore serves a local page
that shows a source beside its tokens, code, memory and values as you type.
sumc-lsp brings sumc's errors, notes and values into any editor that speaks
the Language Server Protocol; Vim and Neovim get a file type and syntax.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# sumc itself is static and needs nothing; its companions are Python programs, and
# sumc-run assembles and links with nasm and ld.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nasm, binutils")
set(CPACK_STRIP_FILES ON)
# Removing the package removes the bytecode its Python companions wrote.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
