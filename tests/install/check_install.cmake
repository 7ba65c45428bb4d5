# Installs the build into PREFIX and runs the installed program on MESH:
# bin/zyntrax and share/man/man1/zyntrax.1 are there, and the program packs.
#
#   cmake -DBUILD=... -DPREFIX=... -DMESH=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" --component program
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
foreach(file bin/zyntrax share/man/man1/zyntrax.1)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${PREFIX}/work")
file(COPY "${MESH}" DESTINATION "${PREFIX}/work")
get_filename_component(name "${MESH}" NAME)
execute_process(COMMAND "${PREFIX}/bin/zyntrax" "${name}" WORKING_DIRECTORY "${PREFIX}/work"
                RESULT_VARIABLE ran OUTPUT_VARIABLE out)
if(NOT ran EQUAL 0 OR NOT out MATCHES "Compearing two STL:Ok$")
  message(FATAL_ERROR "the installed program did not pack ${name} (exit ${ran}):\n${out}")
endif()
