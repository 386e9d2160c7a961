# The include check of the library's layers, run over small source trees: a layer that may use
# data/ and config.h passes with those includes and fails, naming the file and the include, with
# any other. Run as: cmake -DCHECKER=<check_layer_includes.cmake> -DWORK_DIR=<dir> -P <this>
set(cases
  # name          | line in data/x.cc                         | expected
  "own_folder|#include \"kestrel/data/keyframe.h\"|pass"
  "allowed_file|#include \"kestrel/config.h\"|pass"
  "comment|// #include \"kestrel/match/base.h\"|pass"
  "higher_folder|#include \"kestrel/match/base.h\"|fail"
  "spaced_directive|  #  include \"kestrel/module/initializer.h\"|fail"
  "angle_brackets|#include <kestrel/solve/common.h>|fail"
  "longer_folder_name|#include \"kestrel/data_extra/x.h\"|fail"
  "relative_same_folder|#include \"x.h\"|pass"
  "relative_to_the_file|#include \"../match/base.h\"|fail"
  "climbing_back_out|#include \"kestrel/data/../module/initializer.h\"|fail"
  "back_into_the_layer|#include \"kestrel/match/../data/x.h\"|pass")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 expected)
  set(root "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${root}")
  file(WRITE "${root}/data/x.cc" "#include \"kestrel/data/x.h\"\n${line}\n")
  file(WRITE "${root}/data/x.h" "#include <vector>\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYER=test_layer -DROOT=${root} "-DFILES=data/x.h|data/x.cc"
            "-DALLOWED=data/|config.h" -DSTAMP=${root}/stamp -P ${CHECKER}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0 OR NOT EXISTS "${root}/stamp")
      string(APPEND failures "\n  ${name}: refused: ${errors}")
    endif()
  else()
    # The header the line names, as the message gives it below kestrel/.
    string(REGEX MATCH "[a-z_]+/[a-z_]+\\.h[\">]" included "${line}")
    string(REGEX REPLACE "[\">]$" "" included "${included}")
    if(result EQUAL 0 OR EXISTS "${root}/stamp")
      string(APPEND failures "\n  ${name}: passed")
    elseif(NOT errors MATCHES "kestrel/data/x.cc includes kestrel/${included}")
      string(APPEND failures "\n  ${name}: the message does not name the include: ${errors}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "layer include check:${failures}")
endif()
