# Run by ctest: the man page renders without a single warning from man and groff, and its header
# names the version the program reports.
#
# Expects: MAN_PAGE (docs/segmora.1), VERSION (the project version).
cmake_minimum_required(VERSION 3.25)
find_program(MAN man)
if(NOT MAN)
  message(FATAL_ERROR "man is missing (scripts/install-deps.sh installs man-db and groff)")
endif()
# A fixed width, so that the result does not depend on the terminal the test runs in.
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
                        ${MAN} --warnings -l ${MAN_PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE rendered ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${MAN_PAGE} gave status ${status} and:\n${warnings}")
endif()
if(NOT rendered MATCHES "EXIT STATUS")
  message(FATAL_ERROR "the rendered man page has no EXIT STATUS section:\n${rendered}")
endif()
file(STRINGS ${MAN_PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"Segmora ${VERSION}\"")
  message(FATAL_ERROR "the man page's header names another version than ${VERSION}: ${title}")
endif()
