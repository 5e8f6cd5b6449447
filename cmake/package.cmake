# `cmake --build --preset release --target package` makes sumc_<version>_amd64.deb.

# The manual pages carry the version too; a release must not ship them out of step.
file(GLOB _manual_pages ${PROJECT_SOURCE_DIR}/doc/*.1)
foreach(page IN LISTS _manual_pages)
  file(STRINGS ${page} _title REGEX "^\\.TH ")
  if(NOT _title MATCHES "\"[a-z-]+ ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${page}: its .TH line does not name version ${PROJECT_VERSION}")
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/sumc RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sumc)
set(CPACK_PACKAGE_VENDOR "the sumc authors")
set(CPACK_PACKAGE_CONTACT "the sumc authors <sumc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "translator of sums of variables and constants into x86-64 instructions")
set(CPACK_PACKAGE_DESCRIPTION
  "sumc reads one source file of assignments such as b = a + 3 and writes the x86-64
instructions (Intel syntax) that compute them, together with an allocation trace and a
token dump, to standard output. sumc-run takes a source all the way to a running program
and prints every variable's value.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# sumc itself is static and needs nothing; sumc-run assembles and links with these.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "nasm, binutils")
set(CPACK_STRIP_FILES ON)
include(CPack)
