# SPDX-License-Identifier: BSD-2-Clause
# Writes a text as a DOS user reads it: code page 437 (here plain ASCII),
# CR LF line ends and, for a manual, a final end-of-file byte (1Ah).
#   cmake -DOUT=FILE -DIN=TEXT [-DEOF=ON] -P dostext.cmake
#   cmake -DOUT=FILE -DGROFF=PATH -DMAN=PAGE [-DEOF=ON] -P dostext.cmake
# The second form renders the man page first, 78 columns wide, without
# hyphenation or justification, bold or underline.
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -rHY=0 -dAD=l ${MAN}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${MAN}: ${errors}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(STRIP "${text}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}\n")
if(EOF)
  string(ASCII 26 eof)
  string(APPEND text "${eof}")
endif()
file(WRITE ${OUT} "${text}")
