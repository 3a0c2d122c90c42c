# SPDX-License-Identifier: BSD-2-Clause
# What the static Linux toolchain files share: the programs linked against
# musl (Debian's musl-dev for the target, Multi-Arch), each one static
# file, position-independent where the compiler can link it so, that needs
# no C library on the host it runs on.  Debian's g++ for
# the target compiles them over musl's headers: the programs use the
# headers of the C++ library only for the C ones they wrap, and no C++
# library code at all.  The toolchain file sets ARCMEND_TRIPLE (the
# compiler's, empty for the build machine's own), ARCMEND_MUSL (musl's
# triple), ARCMEND_LINUX_ARCH (the release archive's name for the
# architecture) and CMAKE_SYSTEM_PROCESSOR first, and
# CMAKE_CROSSCOMPILING_EMULATOR where the build machine cannot run the
# programs itself.
set(CMAKE_SYSTEM_NAME Linux)
if(ARCMEND_TRIPLE)
  set(CMAKE_C_COMPILER ${ARCMEND_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${ARCMEND_TRIPLE}-g++)
else()
  set(CMAKE_C_COMPILER gcc)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(ARCMEND_STATIC ${ARCMEND_MUSL})
# The DOS programs come with the other releases, not with these.
set(ARCMEND_DOS OFF CACHE BOOL "Build the DOS programs ARCMEND.COM and ARCM286.COM")
set(musl_lib /usr/lib/${ARCMEND_MUSL})
set(musl_include /usr/include/${ARCMEND_MUSL})
if(NOT EXISTS ${musl_lib}/libc.a OR NOT EXISTS ${musl_include}/stdio.h)
  message(FATAL_ERROR "The static build for ${ARCMEND_LINUX_ARCH} needs musl for it "
    "(Debian: dpkg --add-architecture and musl-dev for the architecture): ${musl_lib}/libc.a")
endif()

# The compiler's own headers (stddef.h, ...) and the C++ library's, then
# musl's in place of the C library the compiler was built for.  The C++
# library's configuration asks which glibc it is over: none.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE searched RESULT_VARIABLE asked)
if(NOT asked EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot be run: ${searched}")
endif()
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1" searched "${searched}")
string(REPLACE "\n" ";" searched "${searched}")
set(cxx_include "")
set(c_include "")
foreach(dir ${searched})
  string(STRIP "${dir}" dir)
  if(dir MATCHES "/c\\+\\+/")
    string(APPEND cxx_include " -isystem ${dir}")
  elseif(dir MATCHES "/gcc(-cross)?/[^/]+/[^/]+/include$")
    string(APPEND c_include " -isystem ${dir}")
  endif()
endforeach()
string(APPEND c_include " -isystem ${musl_include}")
set(CMAKE_C_FLAGS_INIT "-nostdinc${c_include}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc${cxx_include}${c_include} \"-D__GLIBC_PREREQ(major,minor)=0\"")

# musl's start files, the compiler's own around them, and musl's library
# with the compiler's, on every link (the compiler's checks too): for a
# static position-independent program where the compiler can link one,
# else for a static one at fixed addresses (ARCMEND_STATIC_PIE OFF, where
# the toolchain file says why).
if(NOT DEFINED ARCMEND_STATIC_PIE)
  set(ARCMEND_STATIC_PIE ON)
endif()
if(ARCMEND_STATIC_PIE)
  set(static -static-pie)
  set(start rcrt1.o)
  set(begin crtbeginS.o)
  set(end crtendS.o)
else()
  set(static -static)
  set(start crt1.o)
  set(begin crtbeginT.o)
  set(end crtend.o)
endif()
foreach(file ${begin} ${end} libgcc.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
    OUTPUT_VARIABLE ${file} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
set(first "${static} -nostdlib ${musl_lib}/${start} ${musl_lib}/crti.o ${${begin}}")
set(last "-Wl,--start-group ${musl_lib}/libc.a ${libgcc.a} -Wl,--end-group ${${end}} ${musl_lib}/crtn.o")
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "<CMAKE_${lang}_COMPILER> <FLAGS> <CMAKE_${lang}_LINK_FLAGS> ${first} <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${last}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
