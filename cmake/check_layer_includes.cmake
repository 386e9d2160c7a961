# Refuses an include that climbs a layer of the library. Run in script mode:
#   cmake -DLAYER=<target> -DROOT=<kestrel folder> -DFILES=<a|b|...> -DALLOWED=<p|q|...>
#         -DSTAMP=<file> -P check_layer_includes.cmake
# FILES are the layer's sources and headers relative to ROOT. ALLOWED are the include paths below
# kestrel/ that the layer may use: folders ("data/") and files ("config.h"). Every include of a
# file below kestrel/ must name one of them, however it is written; otherwise the script fails,
# naming each file and include that climb. STAMP is touched when all pass, so that the build runs
# the check again only when a file changes.
foreach(var LAYER ROOT FILES ALLOWED STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_layer_includes: ${var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" files "${FILES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")

# What an include names below kestrel/, with "." and ".." collapsed: a "kestrel/..." path (quoted
# or in angle brackets) from the include root, and any other quoted path relative to the including
# file, where the compiler looks first. Other angle-bracket includes are the system's.
set(include_regex "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
set(violations "")
foreach(file ${files})
  get_filename_component(file_folder "${file}" DIRECTORY)
  file(STRINGS "${ROOT}/${file}" include_lines REGEX "${include_regex}")
  foreach(line ${include_lines})
    string(REGEX MATCH "${include_regex}" unused "${line}")
    set(delimiter "${CMAKE_MATCH_1}")
    set(written "${CMAKE_MATCH_2}")
    if(written MATCHES "^kestrel/(.*)$")
      set(below_root "${CMAKE_MATCH_1}")
    elseif(delimiter STREQUAL "\"")
      set(below_root "${file_folder}/${written}")
    else()
      continue()
    endif()
    get_filename_component(resolved "${ROOT}/${below_root}" ABSOLUTE)
    file(RELATIVE_PATH included "${ROOT}" "${resolved}")
    set(permitted FALSE)
    foreach(prefix ${allowed})
      string(FIND "${included}" "${prefix}" position)
      if(position EQUAL 0)
        set(permitted TRUE)
        break()
      endif()
    endforeach()
    if(NOT permitted)
      string(APPEND violations "\n  kestrel/${file} includes kestrel/${included}")
      if(NOT written STREQUAL "kestrel/${included}")
        string(APPEND violations " (written \"${written}\")")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  string(REPLACE "|" ", " allowed_list "${ALLOWED}")
  message(FATAL_ERROR "${LAYER} may include from kestrel/ only ${allowed_list}; these includes "
                      "climb a layer:${violations}")
endif()
file(TOUCH "${STAMP}")
