# SPDX-License-Identifier: BSD-2-Clause
# Fills in the memory the DOS programs need, in KB rounded up, where a text
# says @ARCMEND_MEMORY_KB@: the most that either program's link map gives
# as __memory_paragraphs (the program, its data and its stack, which the
# start-up asks DOS for), so that no text can go stale.
#   cmake -DIN=TEMPLATE -DOUT=TEXT -DMAPS="A.map;B.map" -P memoryfigure.cmake
set(most 0)
foreach(map ${MAPS})
  file(STRINGS ${map} lines REGEX "__memory_paragraphs = ")
  if(NOT lines MATCHES "0x([0-9a-f]+)[ \t]+__memory_paragraphs")
    message(FATAL_ERROR "${map} gives no __memory_paragraphs")
  endif()
  math(EXPR paragraphs "0x${CMAKE_MATCH_1}")
  if(paragraphs GREATER most)
    set(most ${paragraphs})
  endif()
endforeach()
math(EXPR kb "(${most} * 16 + 1023) / 1024")
file(READ ${IN} text)
string(REPLACE "@ARCMEND_MEMORY_KB@" "${kb}" text "${text}")
file(WRITE ${OUT} "${text}")
