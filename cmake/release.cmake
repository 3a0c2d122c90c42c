# SPDX-License-Identifier: BSD-2-Clause
# What a DOS or Windows user downloads besides the programs: a manual for
# their own system (ARCMEND.TXT), the nightly job (NIGHTLY.BAT, nightly.cmd),
# the licence (LICENSE.TXT) and, for a BBS file area, FILE_ID.DIZ; all in
# code page 437 with CR LF line ends, a manual with a final 1Ah.
set(ARCMEND_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
configure_file(packaging/dos/FILE_ID.DIZ.in ${ARCMEND_RELEASE_DIR}/file_id.in @ONLY)
set(ARCMEND_DOS_TEXTS ${ARCMEND_RELEASE_DIR}/dos/ARCMEND.TXT ${ARCMEND_RELEASE_DIR}/NIGHTLY.BAT
  ${ARCMEND_RELEASE_DIR}/LICENSE.TXT ${ARCMEND_RELEASE_DIR}/FILE_ID.DIZ)
set(ARCMEND_WINDOWS_TEXTS ${ARCMEND_RELEASE_DIR}/windows/ARCMEND.TXT ${ARCMEND_RELEASE_DIR}/nightly.cmd
  ${ARCMEND_RELEASE_DIR}/LICENSE.TXT)
# Each text: where it is made from, where it goes, and whether it ends in 1Ah.
set(texts
  packaging/dos/ARCMEND.TXT dos/ARCMEND.TXT ON
  packaging/windows/ARCMEND.TXT windows/ARCMEND.TXT ON
  examples/dos/NIGHTLY.BAT NIGHTLY.BAT OFF
  examples/windows/nightly.cmd nightly.cmd OFF
  LICENSE LICENSE.TXT OFF
  ${ARCMEND_RELEASE_DIR}/file_id.in FILE_ID.DIZ OFF)
set(made)
while(texts)
  list(POP_FRONT texts in out eof)
  if(NOT IS_ABSOLUTE ${in})
    set(in ${CMAKE_SOURCE_DIR}/${in})
  endif()
  set(out ${ARCMEND_RELEASE_DIR}/${out})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DIN=${in} -DEOF=${eof} -P ${CMAKE_SOURCE_DIR}/cmake/dostext.cmake
    DEPENDS ${in} cmake/dostext.cmake
    VERBATIM)
  list(APPEND made ${out})
endwhile()
add_custom_target(release_texts ALL DEPENDS ${made})
