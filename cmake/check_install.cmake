# Run by ctest: installs the build into a fresh prefix, as a packager would, and runs the program
# from there. The program must be in bin, the man page in man1, and the installed program must say
# the project's version and cut a file.
#
# Expects: BUILD_DIR, SCRATCH, VERSION (the project version), FIXTURE (an MP3 to cut).
cmake_minimum_required(VERSION 3.25)
include(GNUInstallDirs)
file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(program ${prefix}/${CMAKE_INSTALL_BINDIR}/segmora)
set(man_page ${prefix}/${CMAKE_INSTALL_MANDIR}/man1/segmora.1)
foreach(installed ${program} ${man_page})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}\n${output}")
  endif()
endforeach()

# Without arguments: the banner with the version, then the usage text, status 1.
execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^Segmora ${VERSION} \\(" OR NOT err MATCHES "USAGE")
  message(FATAL_ERROR "the installed program without arguments gave status ${status} and:\n${err}")
endif()

# A real cut from the installed program, in a directory of its own.
set(work ${SCRATCH}/work)
file(MAKE_DIRECTORY ${work})
file(COPY ${FIXTURE} DESTINATION ${work})
get_filename_component(input ${FIXTURE} NAME)
get_filename_component(stem ${FIXTURE} NAME_WE)
execute_process(COMMAND ${program} -q ${input} 0.00 0.01 EOF WORKING_DIRECTORY ${work}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(piece ${stem}_0.00_0.01.mp3 ${stem}_0.01_EOF.mp3)
  if(NOT status EQUAL 0 OR NOT EXISTS ${work}/${piece})
    message(FATAL_ERROR "the installed program did not write ${piece} (status ${status}):\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
