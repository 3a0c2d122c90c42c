# SPDX-License-Identifier: BSD-2-Clause
# What a DOS or Windows user downloads besides the programs: a manual for
# their own system (ARCMEND.TXT), the nightly job (NIGHTLY.BAT, nightly.cmd),
# the licence (LICENSE.TXT) and, for a BBS file area, FILE_ID.DIZ; all in
# code page 437 with CR LF line ends, a manual with a final 1Ah.
set(ARCMEND_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(ARCMEND_DOS_TEXTS ${ARCMEND_RELEASE_DIR}/dos/ARCMEND.TXT ${ARCMEND_RELEASE_DIR}/NIGHTLY.BAT
  ${ARCMEND_RELEASE_DIR}/LICENSE.TXT)
if(ARCMEND_DOS)
  # FILE_ID.DIZ says how much memory the programs need, as their link maps
  # give it: made once they are linked.
  set(ARCMEND_MEMORY_KB "@ARCMEND_MEMORY_KB@") # kept for the step below
  configure_file(packaging/dos/FILE_ID.DIZ.in ${ARCMEND_RELEASE_DIR}/file_id.tmpl @ONLY)
  set(maps ${ARCMEND_DOS_DIR}/obj/ARCMEND.COM.map ${ARCMEND_DOS_DIR}/obj/ARCM286.COM.map)
  add_custom_command(OUTPUT ${ARCMEND_RELEASE_DIR}/file_id.in
    COMMAND ${CMAKE_COMMAND} -DIN=${ARCMEND_RELEASE_DIR}/file_id.tmpl -DOUT=${ARCMEND_RELEASE_DIR}/file_id.in
            "-DMAPS=${maps}" -P ${CMAKE_SOURCE_DIR}/cmake/memoryfigure.cmake
    DEPENDS ${ARCMEND_RELEASE_DIR}/file_id.tmpl ${ARCMEND_DOS_OUTPUTS} cmake/memoryfigure.cmake
    VERBATIM)
  list(APPEND ARCMEND_DOS_TEXTS ${ARCMEND_RELEASE_DIR}/FILE_ID.DIZ)
endif()
set(ARCMEND_WINDOWS_TEXTS ${ARCMEND_RELEASE_DIR}/windows/ARCMEND.TXT ${ARCMEND_RELEASE_DIR}/nightly.cmd
  ${ARCMEND_RELEASE_DIR}/LICENSE.TXT)
# Each text: where it is made from, where it goes, and whether it ends in 1Ah.
set(texts
  packaging/dos/ARCMEND.TXT dos/ARCMEND.TXT ON
  packaging/windows/ARCMEND.TXT windows/ARCMEND.TXT ON
  examples/dos/NIGHTLY.BAT NIGHTLY.BAT OFF
  examples/windows/nightly.cmd nightly.cmd OFF
  LICENSE LICENSE.TXT OFF)
if(ARCMEND_DOS)
  list(APPEND texts ${ARCMEND_RELEASE_DIR}/file_id.in FILE_ID.DIZ OFF)
endif()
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
if(ARCMEND_DOS)
  # FILE_ID.DIZ's rule depends on the programs' files, which another target
  # makes: built only once that target is done, so that its rules for them
  # never run twice at once (one linking what the other is still compiling).
  add_dependencies(release_texts dos_programs)
endif()
