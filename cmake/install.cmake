# Installation: the programs are copied byte for byte (never stripped or
# relinked), so the installed arcmend still passes its self-check.
include(GNUInstallDirs)
install(PROGRAMS ${CMAKE_BINARY_DIR}/arcmend ${CMAKE_BINARY_DIR}/arcm286 DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/arcmend.1 man/arcm286.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ARCMEND_DOS)
  install(FILES ${CMAKE_BINARY_DIR}/dos/ARCMEND.COM ${CMAKE_BINARY_DIR}/dos/ARCM286.COM
    DESTINATION ${CMAKE_INSTALL_DATADIR}/arcmend/dos)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME arcmend)
set(CPACK_PACKAGE_VENDOR "The Arcmend developers")
set(CPACK_PACKAGE_CONTACT "The Arcmend developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts the archive names in Tarvel BBS file listings")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Rewrites the listing of one Tarvel BBS file area so that every archive extension\n becomes the target format's, keeping a backup of the old listing.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.28)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES OFF)
include(CPack)
