# SPDX-License-Identifier: BSD-2-Clause
# Installation and the Debian package.  The self-check covers only what is
# loaded and run, so the programs may be stripped on the way (cmake
# --install --strip, and the package does).
# On Windows: a ZIP with the two programs, their manual for Windows, the
# nightly job and the licence (ARCMEND.TXT, nightly.cmd, LICENSE.TXT).
if(WIN32)
  install(TARGETS arcmend arcm286 RUNTIME DESTINATION .)
  install(FILES ${ARCMEND_WINDOWS_TEXTS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME arcmend)
  set(CPACK_PACKAGE_VERSION ${ARCMEND_VERSION})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME arcmend-${ARCMEND_VERSION}-win32)
  else()
    set(CPACK_PACKAGE_FILE_NAME arcmend-${ARCMEND_VERSION}-win64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES OFF) # the .exe is checked whole
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(ARCMEND_MAINTAINER "The Arcmend developers <arcmend@example.org>" CACHE STRING
  "The Debian package's Maintainer: a name and an address in angle brackets")

install(TARGETS arcmend arcm286 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence, in the machine-readable form Debian asks for.
install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The nightly job: a script, its systemd units and a crontab line.
install(PROGRAMS examples/linux/arcmend-nightly DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/linux/arcmend-nightly.service examples/linux/arcmend-nightly.timer
  examples/linux/arcmend-nightly.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(ARCMEND_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/ARCMEND.COM ${CMAKE_BINARY_DIR}/dos/ARCM286.COM
    DESTINATION ${CMAKE_INSTALL_DATADIR}/arcmend/dos)
  # The DOS release, as a BBS file area expects it: the programs, the manual,
  # the nightly batch file, the licence and FILE_ID.DIZ at the top of
  # ARCM103A.zip (an 8.3 name), made with its own CPack configuration (cpack
  # --config CPackDosConfig.cmake).  It is no part of an ordinary
  # installation or of the Debian package.
  install(FILES ${CMAKE_BINARY_DIR}/dos/ARCMEND.COM ${CMAKE_BINARY_DIR}/dos/ARCM286.COM
    ${ARCMEND_DOS_TEXTS} DESTINATION . COMPONENT dos EXCLUDE_FROM_ALL)
  # A DOS BBS carries 8.3 names only: ARCM103A for version 1.03a.
  string(REPLACE "." "" ARCMEND_DOS_ZIP ${ARCMEND_VERSION})
  string(TOUPPER "ARCM${ARCMEND_DOS_ZIP}" ARCMEND_DOS_ZIP)
  configure_file(packaging/dos/CPackDosConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackDosConfig.cmake @ONLY)
endif()

# The man pages and the changelog go in compressed, as Debian has them:
# gzip -9n, so the same sources give the same bytes.  arcm286(1) is a link
# to arcmend(1).  Where there is no gzip they go in as they are.
find_program(ARCMEND_GZIP gzip)
set(ARCMEND_DOCS ${CMAKE_BINARY_DIR}/docs)
configure_file(packaging/debian/changelog.in ${ARCMEND_DOCS}/changelog @ONLY)
if(ARCMEND_GZIP)
  add_custom_command(OUTPUT ${ARCMEND_DOCS}/arcmend.1.gz ${ARCMEND_DOCS}/arcm286.1.gz
                            ${ARCMEND_DOCS}/changelog.gz
    COMMAND ${ARCMEND_GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/arcmend.1 > ${ARCMEND_DOCS}/arcmend.1.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink arcmend.1.gz ${ARCMEND_DOCS}/arcm286.1.gz
    COMMAND ${ARCMEND_GZIP} -9nc ${ARCMEND_DOCS}/changelog > ${ARCMEND_DOCS}/changelog.gz
    DEPENDS man/arcmend.1 ${ARCMEND_DOCS}/changelog
    COMMENT "Compressing the man pages and the changelog")
  add_custom_target(docs ALL DEPENDS ${ARCMEND_DOCS}/arcmend.1.gz ${ARCMEND_DOCS}/changelog.gz)
  install(FILES ${ARCMEND_DOCS}/arcmend.1.gz ${ARCMEND_DOCS}/arcm286.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ARCMEND_DOCS}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES man/arcmend.1 man/arcm286.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${ARCMEND_DOCS}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME arcmend)
set(CPACK_PACKAGE_VERSION ${ARCMEND_VERSION})
set(CPACK_PACKAGE_VENDOR "The Arcmend developers")
set(CPACK_PACKAGE_CONTACT "${ARCMEND_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ARCMEND_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts the archive names in Tarvel BBS file listings")
# CPack puts the summary first and a space before each line of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Arcmend rewrites the listing of one file area of a Tarvel BBS so that
every archive extension in it (ARJ, ZIP, LZH and seven more) becomes the
target format's. The old listing is kept as a backup or removed, each
step is reported on the console, and the exit status tells a batch file
how the run went. The archives themselves are never touched.
.
The package holds the Linux programs arcmend and arcm286, and the DOS
programs ARCMEND.COM and ARCM286.COM for a BBS that runs in DOSBox.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
