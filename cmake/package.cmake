# `cpack -G DEB` in the build folder makes the package dospc: what
# install.cmake installs, under /usr, with the binaries stripped (the build
# keeps its debug information), the library packages found by
# dpkg-shlibdeps, and Debian's copyright file and changelog in place of the
# licence file.

# The copyright file in the machine-readable format, made from LICENSE so the
# licence is written once: its copyright line, then its text as the format
# wants it (each line indented by one blank, an empty line as " .").
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
set(DOSPC_LICENSE_TEXT)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(DOSPC_COPYRIGHT ${CMAKE_MATCH_1})
  elseif(line STREQUAL "")
    string(APPEND DOSPC_LICENSE_TEXT " .\n")
  elseif(NOT line STREQUAL "MIT License")
    string(APPEND DOSPC_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^( \\.\n)+" "" DOSPC_LICENSE_TEXT "${DOSPC_LICENSE_TEXT}")
string(STRIP "${DOSPC_LICENSE_TEXT}" DOSPC_LICENSE_TEXT)
string(PREPEND DOSPC_LICENSE_TEXT " ")
set(packaging ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/copyright.in ${packaging}/copyright @ONLY)

add_custom_command(OUTPUT ${packaging}/changelog.Debian.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${packaging}/changelog.Debian.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(package_files ALL DEPENDS ${packaging}/changelog.Debian.gz)
# Built with the programs, as the manual pages are (install.cmake).
foreach(program diskutil tapeutil tapearc)
  add_dependencies(${program} package_files)
endforeach()
# Only the package installs them: `cmake --install` leaves this component out.
install(FILES ${packaging}/copyright ${packaging}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dospc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOSPC_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT ${DOSPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DOSPC_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS disk and tape utilities for a parallel-port SCSI adapter, on a virtual PC")
# The long description under the summary; CPack indents it as the control
# file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "diskutil partitions and preformats SCSI disks; tapeutil backs DOS files
and whole disks up to a SCSI tape, restores, verifies and lists them. Both
run full-screen in a terminal, on a virtual PC whose disks, tape and DOS
drives are files: disk images, a SIMH .tap tape and host folders.

tapearc lists, extracts and writes the tape's volumes on the host, with
the habits of tar.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# One package of the programs' files and Debian's own, without the licence
# file (the copyright file holds the licence).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
include(CPack)
