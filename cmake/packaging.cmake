# Installation and the Debian package.
#
#   cmake --install build --prefix PREFIX   PREFIX/bin/opla, the manual page and
#                                          the bash completion
#   cpack -G DEB  (in the build directory)  opla_VERSION_amd64.deb
#
# Only the launcher is installed: the host and the diagnostics library are
# static libraries linked into it, and the build tools and tests stay in the
# build tree.

include(GNUInstallDirs)

install(TARGETS opla RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/opla.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion loads completions on demand, by command name.
install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/opla
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME opla)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelk developers")
set(CPACK_PACKAGE_CONTACT "Zelk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console launcher: start a program or open a document with its application")
# The build is RelWithDebInfo; the package carries the program without its
# debugging information, as packages do.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME opla)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelk developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# opla_VERSION_ARCH.deb, the Debian naming.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries it needs come from dpkg-shlibdeps (dpkg-dev), read off the
# binary, rather than a list that would go stale.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above becomes the first line of the Description field; CPack
# indents these lines and turns the empty one into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "opla starts a program, or opens a document with the application that the
desktop associates with it, with the working directory, priority and
processor architecture that its options ask for. With /wait it waits for
the program and ends with the program's exit code.

It is one of the programs of the Zelk environment, written against the
Windows API and running on Linux through its own POSIX host: drive letters
stand for directories, and documents find their application through the
freedesktop.org MIME and desktop-entry rules.")

# `package_source` (which include(CPack) also defines): the sources alone,
# without build trees or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/_CPack_Packages/")

include(CPack)
