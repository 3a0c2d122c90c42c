# SPDX-License-Identifier: BSD-2-Clause
# What a DOS or Windows user downloads besides the programs: the manual as
# plain text (ARCMEND.TXT, made from the man page, so the two never differ),
# the licence (LICENSE.TXT) and, for a BBS file area, FILE_ID.DIZ; all in
# code page 437 with CR LF line ends.  The manual needs groff.
find_program(ARCMEND_GROFF groff)
set(ARCMEND_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(ARCMEND_MANUAL_TXT)
if(ARCMEND_GROFF)
  set(ARCMEND_MANUAL_TXT ${ARCMEND_RELEASE_DIR}/ARCMEND.TXT)
  add_custom_command(OUTPUT ${ARCMEND_MANUAL_TXT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${ARCMEND_MANUAL_TXT} -DGROFF=${ARCMEND_GROFF}
            -DMAN=${CMAKE_SOURCE_DIR}/man/arcmend.1 -DEOF=ON -P ${CMAKE_SOURCE_DIR}/cmake/dostext.cmake
    DEPENDS man/arcmend.1 cmake/dostext.cmake
    COMMENT "Writing the manual as ARCMEND.TXT"
    VERBATIM)
else()
  message(STATUS "ARCMEND.TXT not made: the manual as text needs groff (Debian: groff)")
endif()
configure_file(packaging/dos/FILE_ID.DIZ.in ${ARCMEND_RELEASE_DIR}/file_id.in @ONLY)
set(ARCMEND_RELEASE_TEXTS ${ARCMEND_MANUAL_TXT} ${ARCMEND_RELEASE_DIR}/LICENSE.TXT
  ${ARCMEND_RELEASE_DIR}/FILE_ID.DIZ)
foreach(text LICENSE FILE_ID)
  set(in ${CMAKE_SOURCE_DIR}/LICENSE)
  set(out ${ARCMEND_RELEASE_DIR}/LICENSE.TXT)
  if(text STREQUAL "FILE_ID")
    set(in ${ARCMEND_RELEASE_DIR}/file_id.in)
    set(out ${ARCMEND_RELEASE_DIR}/FILE_ID.DIZ)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DIN=${in} -P ${CMAKE_SOURCE_DIR}/cmake/dostext.cmake
    DEPENDS ${in} cmake/dostext.cmake
    VERBATIM)
endforeach()
add_custom_target(release_texts ALL DEPENDS ${ARCMEND_RELEASE_TEXTS})
