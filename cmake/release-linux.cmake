# SPDX-License-Identifier: BSD-2-Clause
# The release archive of the static Linux programs, for a host of any
# distribution (cmake/static-linux.cmake): arcmend-VERSION-linux-ARCH.tar.gz
# holds a directory of that name with both programs (stripped: the
# self-check covers only what is loaded), the man page, the nightly job and
# its units, and the licence.
#   cmake --build BUILD --target release-linux
if(NOT ARCMEND_STATIC)
  return()
endif()
set(name arcmend-${ARCMEND_VERSION}-linux-${ARCMEND_LINUX_ARCH})
set(top ${CMAKE_BINARY_DIR}/release-linux)
set(dir ${top}/${name})
set(archive ${CMAKE_BINARY_DIR}/${name}.tar.gz)
set(files man/arcmend.1 examples/linux/arcmend-nightly examples/linux/arcmend-nightly.service
  examples/linux/arcmend-nightly.timer examples/linux/arcmend-nightly.cron LICENSE)
list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
add_custom_command(OUTPUT ${archive}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
  COMMAND ${CMAKE_STRIP} -o ${dir}/arcmend $<TARGET_FILE:arcmend>
  COMMAND ${CMAKE_STRIP} -o ${dir}/arcm286 $<TARGET_FILE:arcm286>
  COMMAND ${CMAKE_COMMAND} -E copy ${sources} ${dir}
  COMMAND ${CMAKE_COMMAND} -E create_symlink arcmend.1 ${dir}/arcm286.1
  COMMAND ${CMAKE_COMMAND} -E chdir ${top} ${CMAKE_COMMAND} -E tar czf ${archive} ${name}
  DEPENDS arcmend arcm286 ${sources} cmake/release-linux.cmake
  COMMENT "Making ${name}.tar.gz"
  VERBATIM)
add_custom_target(release-linux DEPENDS ${archive})
