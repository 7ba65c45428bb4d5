# Runs the program for one end-to-end case and compares byte for byte.
#
# A case folder holds:
#   args             the arguments, one a line (an empty file: no argument)
#   input/           files copied into a fresh scratch folder, the working directory
#   stdout.expected  the exact standard output
#   exit.expected    the exit code
#   expected/        files the run must leave, with their exact bytes
# Afterwards the scratch folder must hold exactly the input files and the
# expected files: nothing else (no temporary file) may be left behind.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${CASE}/input)
  file(COPY ${CASE}/input/ DESTINATION ${WORK})
endif()

set(args "")
if(EXISTS ${CASE}/args)
  file(STRINGS ${CASE}/args args)
endif()

set(stdout_file ${WORK}.stdout)
execute_process(COMMAND ${PROGRAM} ${args}
  WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${stdout_file}
  RESULT_VARIABLE code)

set(failures "")

file(READ ${CASE}/exit.expected expected_code)
string(STRIP "${expected_code}" expected_code)
if(NOT code STREQUAL expected_code)
  string(APPEND failures "exit code ${code}, expected ${expected_code}\n")
endif()

function(compare_bytes actual expected label)
  file(READ ${actual} actual_hex HEX)
  file(READ ${expected} expected_hex HEX)
  if(NOT actual_hex STREQUAL expected_hex)
    set(failures "${failures}${label} differs\n  actual:   ${actual_hex}\n  expected: ${expected_hex}\n" PARENT_SCOPE)
  endif()
endfunction()

compare_bytes(${stdout_file} ${CASE}/stdout.expected "standard output")

set(wanted "")
foreach(folder input expected)
  if(EXISTS ${CASE}/${folder})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CASE}/${folder} ${CASE}/${folder}/*)
    list(APPEND wanted ${files})
  endif()
endforeach()
if(EXISTS ${CASE}/expected)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CASE}/expected ${CASE}/expected/*)
  foreach(f ${files})
    if(NOT EXISTS ${WORK}/${f})
      string(APPEND failures "missing output file ${f}\n")
    else()
      compare_bytes(${WORK}/${f} ${CASE}/expected/${f} "file ${f}")
    endif()
  endforeach()
endif()

file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE ${WORK} ${WORK}/*)
list(REMOVE_DUPLICATES wanted)
list(SORT wanted)
list(SORT left)
if(NOT left STREQUAL wanted)
  string(APPEND failures "files left: ${left}\n  expected: ${wanted}\n")
endif()

if(failures)
  message(FATAL_ERROR "case ${CASE}:\n${failures}")
endif()
