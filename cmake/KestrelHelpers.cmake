# Executables that tests may run; tests depend on them so that ctest always finds them built.
define_property(GLOBAL PROPERTY KESTREL_EXECUTABLES
  BRIEF_DOCS "programs and tools that tests run" FULL_DOCS "programs and tools that tests run")

function(kestrel_add_executable name)
  add_executable(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KESTREL_EXECUTABLES ${name})
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
function(kestrel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
