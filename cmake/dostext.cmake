# SPDX-License-Identifier: BSD-2-Clause
# Writes a text as a DOS user reads it: code page 437 (here plain ASCII),
# CR LF line ends and, for a manual, a final end-of-file byte (1Ah).
#   cmake -DOUT=FILE -DIN=TEXT [-DEOF=ON] -P dostext.cmake
file(READ ${IN} text)
string(STRIP "${text}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}\n")
if(EOF)
  string(ASCII 26 eof)
  string(APPEND text "${eof}")
endif()
file(WRITE ${OUT} "${text}")
