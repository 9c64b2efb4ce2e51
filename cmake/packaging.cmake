# Installation and the Debian package.
#
#   cmake --install build --prefix PREFIX   PREFIX/bin/opla, the manual page, the
#                                          bash, zsh and fish completions, and the
#                                          copyright and changelog under share/doc/opla
#   cpack -G DEB  (in the build directory)  opla_VERSION-REVISION_amd64.deb
#
# Only the launcher is installed: the host and the diagnostics library are
# static libraries linked into it, and the build tools and tests stay in the
# build tree.

include(GNUInstallDirs)

# Who answers for the package: the Maintainer field of the Debian package,
# the changelog's signature and the copyright file's contact. A packager who
# rebuilds it sets their own ("Name <address>").
set(ZELK_PACKAGE_MAINTAINER "Zelk developers <developers@zelk.example>" CACHE STRING
    "The package's maintainer, as Name <address>")
if(NOT ZELK_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ZELK_PACKAGE_MAINTAINER is '${ZELK_PACKAGE_MAINTAINER}', not Name <address>")
endif()
# The Debian revision, in the form of a package built outside Debian (as
# 0ubuntu1 is): it sorts before 1, so that a package of opla that Debian
# itself might make one day supersedes this one.
set(ZELK_PACKAGE_REVISION 0zelk1)

# The documentation files as Debian wants them, written into the build tree
# (each rewritten only when its text changes).
set(doc_dir ${CMAKE_BINARY_DIR}/doc)
function(zelk_write_doc name text)
  file(WRITE ${doc_dir}/${name}.new "${text}")
  file(COPY_FILE ${doc_dir}/${name}.new ${doc_dir}/${name} ONLY_IF_DIFFERENT)
  file(REMOVE ${doc_dir}/${name}.new)
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# The machine-readable copyright file, from LICENSE: its copyright line and
# its terms, which are the Expat (MIT) licence.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "\nCopyright ([^\n]+)" copyright_line "${license}")
string(FIND "${license}" "Permission is hereby granted" terms_start)
if(NOT copyright_line OR terms_start EQUAL -1)
  message(FATAL_ERROR "LICENSE is not the MIT licence with a Copyright line")
endif()
set(copyright_holders ${CMAKE_MATCH_1})
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
# A field's continuation lines begin with a space; an empty line is " .".
string(REPLACE "\n" "\n " terms "${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
zelk_write_doc(copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${ZELK_PACKAGE_MAINTAINER}

Files: *
Copyright: ${copyright_holders}
License: Expat

License: Expat
 ${terms}
")

# The Debian changelog: one entry for the version being packaged, dated now
# (or at SOURCE_DATE_EPOCH, for a reproducible package).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
zelk_write_doc(changelog.Debian
"${PROJECT_NAME} (${PROJECT_VERSION}-${ZELK_PACKAGE_REVISION}) unstable; urgency=medium

  * Package of ${PROJECT_NAME} ${PROJECT_VERSION}.

 -- ${ZELK_PACKAGE_MAINTAINER}  ${changelog_date}
")

# Compressed as Debian requires: at the highest level, without the name and
# time stamp that would make two builds differ.
find_program(ZELK_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${doc_dir}/opla.1.gz
  COMMAND ${ZELK_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/docs/opla.1 > ${doc_dir}/opla.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/opla.1 VERBATIM)
add_custom_command(OUTPUT ${doc_dir}/changelog.Debian.gz
  COMMAND ${ZELK_GZIP} -9n -c ${doc_dir}/changelog.Debian > ${doc_dir}/changelog.Debian.gz
  DEPENDS ${doc_dir}/changelog.Debian VERBATIM)
add_custom_target(opla_docs ALL DEPENDS ${doc_dir}/opla.1.gz ${doc_dir}/changelog.Debian.gz)

install(TARGETS opla RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_dir}/opla.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion loads completions on demand, by command name.
install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/opla
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# Where Debian's zsh and fish look for the completions of packages.
install(FILES ${CMAKE_SOURCE_DIR}/contrib/zsh/_opla
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fish/opla.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME opla)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelk developers")
set(CPACK_PACKAGE_CONTACT "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console launcher: start a program or open a document with its application")
# The build is RelWithDebInfo; the package carries the program without its
# debugging information, as packages do.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME opla)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION}-${ZELK_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# opla_VERSION-REVISION_ARCH.deb, the Debian naming.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries it needs come from dpkg-shlibdeps (dpkg-dev), read off the
# binary, rather than a list that would go stale.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Inside a sandbox documents open through the desktop portal, over the
# session bus with libdbus-1, which opla loads only then: without it the
# portal is passed over and the local lookup opens the document.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdbus-1-3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal")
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
# without build trees or the repository (.git is a directory in a clone and a
# file in a worktree). The patterns are regular expressions that CPack reads
# back from the CMake script it writes, where a backslash would be taken for
# an escape once more: a literal dot is written [.].
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git(/|$)" "/build[^/]*/" "/_CPack_Packages/")

include(CPack)
