# Run by ctest: for every layer, an include of a header from a folder the layer must not see is
# compiled against the layer's include directory and has to fail; the layer's own headers and
# those below it have to compile. Keeps the layer table in CMakeLists.txt honest as folders grow.
#
# Expects: COMPILER, INCLUDE_ROOT (build/include), SOURCE_ROOT (src), SCRATCH, and LAYERS as
# "layer:below1,below2|layer2:..." as CMakeLists.txt declares them.
cmake_minimum_required(VERSION 3.25)
set(failures "")
string(REPLACE "|" ";" LAYERS "${LAYERS}")
file(MAKE_DIRECTORY ${SCRATCH})
set(all_folders "")
foreach(entry ${LAYERS})
  string(REGEX REPLACE ":.*" "" layer "${entry}")
  list(APPEND all_folders ${layer})
endforeach()

function(try_include layer header expect_ok)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(probe ${SCRATCH}/${name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${INCLUDE_ROOT}/${layer} ${EXTRA_FLAGS} ${probe}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(expect_ok AND NOT status EQUAL 0)
    set(failures "${failures}\n${layer} cannot include its own or a lower header ${header}:\n${errors}" PARENT_SCOPE)
  elseif(NOT expect_ok AND status EQUAL 0)
    set(failures "${failures}\n${layer} can include ${header}, from a layer it must not reach" PARENT_SCOPE)
  endif()
endfunction()

foreach(entry ${LAYERS})
  string(FIND "${entry}" ":" colon)
  string(SUBSTRING "${entry}" 0 ${colon} layer)
  math(EXPR after "${colon} + 1")
  string(SUBSTRING "${entry}" ${after} -1 below)
  string(REPLACE "," ";" below "${below}")
  foreach(folder ${all_folders})
    file(GLOB headers RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${folder}/*.h)
    if(NOT headers)
      continue()
    endif()
    list(SORT headers)
    list(GET headers 0 header)
    if(folder STREQUAL layer OR folder IN_LIST below)
      try_include(${layer} ${header} TRUE)
    else()
      try_include(${layer} ${header} FALSE)
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Layer check failed:${failures}")
endif()
