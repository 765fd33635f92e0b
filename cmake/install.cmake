# What `cmake --install` puts under the prefix: the three programs, their
# manual pages and bash completion, the README and the licence; nothing the
# user does not run (tests, benchmarks and the static libraries stay in the
# build). Everything is found from where it is installed: the boot loader is
# built into diskutil, and no path of the build is compiled in.
include(GNUInstallDirs)
# `make install` and cpack install what is built; they do not build all the
# tests and benchmarks first (the README's first command builds only the
# programs, and what they install comes with them, below).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS diskutil tapeutil tapearc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DOSPC_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from the file of its name.
set(completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completion/launcher.bash DESTINATION ${completions} RENAME diskutil)
install(FILES completion/launcher.bash DESTINATION ${completions} RENAME tapeutil)
install(FILES completion/tapearc.bash DESTINATION ${completions} RENAME tapearc)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The package carries the licence in its copyright file instead (package.cmake).
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

# The pages are built with the programs, so that a build of the programs
# alone (the README's first command) can be installed.
foreach(program diskutil tapeutil tapearc)
  add_dependencies(${program} man_pages)
endforeach()
