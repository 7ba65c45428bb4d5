# Installs the library (and the Python package, when built) into PREFIX, then
# builds examples/library against the installed package, as a project of its
# own, and runs it on MESH; with PYTHON, the installed package loads the file
# it wrote.
#
#   cmake -DBUILD=... -DPREFIX=... -DSOURCE=... -DMESH=... [-DPYTHON=...] [-DFLAGS=...] -P check_library.cmake
#
# FLAGS: compiler and linker flags of the example (a sanitizer's).
file(REMOVE_RECURSE "${PREFIX}")
set(components library)
if(PYTHON)
  list(APPEND components python)
endif()
foreach(component IN LISTS components)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}/usr" --component ${component}
                  RESULT_VARIABLE installed OUTPUT_QUIET)
  if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed: ${installed}")
  endif()
endforeach()
# The library directory is lib or lib/<multiarch>, as GNUInstallDirs chose.
file(GLOB_RECURSE installed RELATIVE "${PREFIX}/usr" "${PREFIX}/usr/*")
foreach(pattern "zyntrax/zyntrax.h$" "cmake/Zyntrax/ZyntraxConfig.cmake$" "pkgconfig/zyntrax.pc$" "libzyntrax.so$")
  set(found FALSE)
  foreach(file IN LISTS installed)
    if(file MATCHES "${pattern}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "not installed: ${pattern}\ninstalled: ${installed}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}/examples/library" -B "${PREFIX}/example"
                        -DCMAKE_PREFIX_PATH=${PREFIX}/usr -DCMAKE_BUILD_TYPE=Release
                        "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
                RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the example does not configure against the installed package:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${PREFIX}/example"
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the example does not build against the installed package:\n${out}")
endif()
file(MAKE_DIRECTORY "${PREFIX}/work")
file(COPY "${MESH}" DESTINATION "${PREFIX}/work")
get_filename_component(name "${MESH}" NAME_WE)
execute_process(COMMAND "${PREFIX}/example/zyntrax_example" "${name}.stl" WORKING_DIRECTORY "${PREFIX}/work"
                RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT ran EQUAL 0 OR NOT out MATCHES "^${name}.zyp: [0-9]+ vertices, [1-9][0-9]* facets")
  message(FATAL_ERROR "the example did not pack and read ${name}.stl (exit ${ran}):\n${out}${err}")
endif()
message(STATUS "${out}")

# The same program built by the compiler alone, with what pkg-config says.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pc "${PREFIX}/usr/zyntrax.pc")
  get_filename_component(pcdir "${pc}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs zyntrax
                  RESULT_VARIABLE found OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags} ${FLAGS}")
  execute_process(COMMAND c++ -std=c++17 "${SOURCE}/examples/library/main.cpp" ${flags}
                          -o "${PREFIX}/example/by_pkg_config"
                  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT found EQUAL 0 OR NOT built EQUAL 0)
    message(FATAL_ERROR "the example does not build with pkg-config's flags ${flags}:\n${out}")
  endif()
  get_filename_component(libdir "${pcdir}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} "${PREFIX}/example/by_pkg_config" "${name}.stl"
                  WORKING_DIRECTORY "${PREFIX}/work"
                  RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT ran EQUAL 0 OR NOT out MATCHES "^${name}.zyp: [0-9]+ vertices")
    message(FATAL_ERROR "the pkg-config build did not run (exit ${ran}):\n${out}${err}")
  endif()
endif()

if(PYTHON)
  file(GLOB_RECURSE module "${PREFIX}/usr/__init__.py")
  list(FILTER module INCLUDE REGEX "/zyntrax/__init__.py$")
  list(LENGTH module n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "the Python package is not installed once: ${module}")
  endif()
  get_filename_component(package "${module}" DIRECTORY)
  get_filename_component(site "${package}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${site} "${PYTHON}" -c
                          "import zyntrax; v, f, h = zyntrax.load('${name}.zyp'); print(zyntrax.__file__, len(v), len(f))"
                  WORKING_DIRECTORY "${PREFIX}/work" RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT ran EQUAL 0 OR NOT out MATCHES "^${site}/zyntrax/__init__.py [0-9]+ [1-9]")
    message(FATAL_ERROR "the installed Python package did not load ${name}.zyp (exit ${ran}):\n${out}${err}")
  endif()
  message(STATUS "${out}")
endif()
