# SPDX-License-Identifier: BSD-2-Clause
# Real-mode DOS: the core compiled as 16-bit freestanding code.  This always
# runs with GCC, so the core stays free of anything DOS lacks.
set(ARCMEND_DOS_FLAGS -m16 -march=i386 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
  -fno-pic -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-stack-protector
  -std=c++17 -Os -Wall -Wextra -DARC_IOBUF=14336u -DARC_CRC_SLICES=1 -DARC_HOSTPATH=132ul -DARC_PATHCAP=144ul -DARC_CONFCAP=144ul -DARC_HOST=0 -DARC_COUNT32)
if(ARCMEND_WERROR)
  list(APPEND ARCMEND_DOS_FLAGS -Werror)
endif()

# The DOS programs need g++ with -m16 and a linker that speaks elf_i386; a
# compiler for another processor (an arm64 build) has neither.
if(NOT DEFINED CACHE{ARCMEND_DOS})
  set(reason)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(reason "they need g++ (-m16), and the compiler is ${CMAKE_CXX_COMPILER_ID}")
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m16 -ffreestanding -x c++ -c /dev/null -o /dev/null
      RESULT_VARIABLE m16 OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${CMAKE_LINKER} -V OUTPUT_VARIABLE emulations ERROR_QUIET)
    if(NOT m16 EQUAL 0)
      set(reason "${CMAKE_CXX_COMPILER} does not accept -m16")
    elseif(NOT emulations MATCHES "elf_i386")
      set(reason "${CMAKE_LINKER} cannot link elf_i386")
    endif()
  endif()
  if(reason)
    message(STATUS "DOS programs not built: ${reason}")
    set(ARCMEND_DOS OFF CACHE BOOL "Build the DOS programs ARCMEND.COM and ARCM286.COM")
  else()
    set(ARCMEND_DOS ON CACHE BOOL "Build the DOS programs ARCMEND.COM and ARCM286.COM")
  endif()
endif()
if(NOT ARCMEND_DOS)
  return()
endif()

# Compiles one source for DOS into build/dos/obj; variant is 1 or 2.
function(arcmend_dos_object out source variant)
  get_filename_component(base ${source} NAME_WE)
  get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  set(object ${CMAKE_BINARY_DIR}/dos/obj/${base}${variant}.o)
  set(defs)
  if(variant STREQUAL "2")
    set(defs -DARC_SECOND_BUILD)
  endif()
  # The headers it includes come from the compiler (-MD), so that a change
  # to any of them rebuilds the object; nothing is listed by hand.
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dos/obj
    COMMAND ${CMAKE_CXX_COMPILER} ${ARCMEND_DOS_FLAGS} ${defs} -MD -MF ${object}.d -MT ${object}
            -c ${path} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${source} for DOS (build ${variant})"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# The core is one unit for DOS: the compiler then inlines a step that is
# called once across the core's files as it does within one, which keeps
# the programs, and the memory they take, as small as one file of it would.
set(ARCMEND_DOS_UNITY "// Generated: the core as one unit for the DOS programs.\n")
foreach(source ${ARCMEND_CORE})
  string(APPEND ARCMEND_DOS_UNITY "#include \"${CMAKE_SOURCE_DIR}/${source}\"\n")
endforeach()
set(ARCMEND_DOS_UNIT ${CMAKE_BINARY_DIR}/dos/core.cpp)
file(CONFIGURE OUTPUT ${ARCMEND_DOS_UNIT} CONTENT "${ARCMEND_DOS_UNITY}")
arcmend_dos_object(ARCMEND_DOS_CORE1 ${ARCMEND_DOS_UNIT} 1)
arcmend_dos_object(ARCMEND_DOS_CORE2 ${ARCMEND_DOS_UNIT} 2)
set(ARCMEND_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(ARCMEND_DOS_CRT0 ${ARCMEND_DOS_DIR}/obj/crt0.o)
add_custom_command(OUTPUT ${ARCMEND_DOS_CRT0}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ARCMEND_DOS_DIR}/obj
  COMMAND ${CMAKE_CXX_COMPILER} -m16 -c ${CMAKE_SOURCE_DIR}/src/dos/crt0.S -o ${ARCMEND_DOS_CRT0}
  DEPENDS src/dos/crt0.S src/core/cleanup.h
  COMMENT "Assembling the DOS start-up"
  VERBATIM)
arcmend_dos_object(ARCMEND_DOS_PLATFORM src/dos/dosplatform.cpp 1)
arcmend_dos_object(ARCMEND_DOS_RUNTIME src/dos/runtime.cpp 1)
arcmend_dos_object(ARCMEND_DOS_TAIL src/dos/commandtail.cpp 1)
set(ARCMEND_DOS_COMMON ${ARCMEND_DOS_CRT0} ${ARCMEND_DOS_PLATFORM} ${ARCMEND_DOS_RUNTIME}
  ${ARCMEND_DOS_TAIL})

# Links one .COM program; the first build then gets its checksum.
function(arcmend_com name objects)
  set(com ${ARCMEND_DOS_DIR}/${name})
  set(patch)
  if(name STREQUAL "ARCMEND.COM")
    set(patch COMMAND ${ARCMEND_CRCPATCH} ${com})
  endif()
  add_custom_command(OUTPUT ${com}
    COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib -T ${CMAKE_SOURCE_DIR}/src/dos/com.ld
            -Map=${ARCMEND_DOS_DIR}/obj/${name}.map -o ${com} ${ARCMEND_DOS_COMMON} ${objects}
    ${patch}
    DEPENDS ${ARCMEND_DOS_COMMON} ${objects} src/dos/com.ld crcpatch ${ARCMEND_CRCPATCH}
    COMMENT "Linking ${name}"
    VERBATIM)
  set(ARCMEND_DOS_OUTPUTS ${ARCMEND_DOS_OUTPUTS} ${com} PARENT_SCOPE)
endfunction()

set(ARCMEND_DOS_OUTPUTS)
arcmend_com(ARCMEND.COM "${ARCMEND_DOS_CORE1}")
arcmend_com(ARCM286.COM "${ARCMEND_DOS_CORE2}")
add_custom_target(dos_programs ALL DEPENDS ${ARCMEND_DOS_OUTPUTS})
