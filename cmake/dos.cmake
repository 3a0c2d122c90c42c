# Real-mode DOS: the core compiled as 16-bit freestanding code.  This always
# runs with GCC, so the core stays free of anything DOS lacks.
set(ARCMEND_DOS_FLAGS -m16 -march=i386 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
  -fno-pic -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-stack-protector
  -std=c++17 -Os -Wall -Wextra -DARC_IOBUF=16384u)
if(ARCMEND_WERROR)
  list(APPEND ARCMEND_DOS_FLAGS -Werror)
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "DOS build skipped: it needs g++ (-m16), and the compiler is ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

# Compiles one source for DOS into build/dos/obj; variant is 1 or 2.
function(arcmend_dos_object out source variant)
  get_filename_component(base ${source} NAME_WE)
  set(object ${CMAKE_BINARY_DIR}/dos/obj/${base}${variant}.o)
  set(defs)
  if(variant STREQUAL "2")
    set(defs -DARC_SECOND_BUILD)
  endif()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dos/obj
    COMMAND ${CMAKE_CXX_COMPILER} ${ARCMEND_DOS_FLAGS} ${defs} -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/src/core/arcmend.h ${CMAKE_SOURCE_DIR}/src/core/platform.h
            ${CMAKE_SOURCE_DIR}/src/core/text.h ${CMAKE_SOURCE_DIR}/src/core/variant.h
            ${CMAKE_SOURCE_DIR}/src/core/print.h ${CMAKE_SOURCE_DIR}/src/core/validcrc.h
    COMMENT "Compiling ${source} for DOS (build ${variant})"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

set(ARCMEND_DOS_CORE1)
set(ARCMEND_DOS_CORE2)
foreach(source ${ARCMEND_CORE})
  arcmend_dos_object(o1 ${source} 1)
  arcmend_dos_object(o2 ${source} 2)
  list(APPEND ARCMEND_DOS_CORE1 ${o1})
  list(APPEND ARCMEND_DOS_CORE2 ${o2})
endforeach()
add_custom_target(dos_core ALL DEPENDS ${ARCMEND_DOS_CORE1} ${ARCMEND_DOS_CORE2})
