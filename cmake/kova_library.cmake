# kova_library(<target> FOLDER <folder> SOURCES <files...> [USES <kova targets...>]
#              [EXTERNAL <other libraries...>] [OTHERS <files of the folder built elsewhere>])
#
# One library of the suite: the files of one folder, each listed (.cc and .h),
# and the suite's libraries it may use. Its files may include headers of its
# own folder and of the folders of the libraries it uses (and of theirs);
# any other include of the project, or a file in the folder that is not
# listed, stops the build with a message naming it. System and third-party
# headers (#include <...>) are not checked.
#
# kova_layer(<target> USES <kova targets...>) makes an INTERFACE target that
# stands for several libraries (kova_runtime).
function(kova_library target)
  cmake_parse_arguments(L "" "FOLDER" "SOURCES;USES;EXTERNAL;OTHERS" ${ARGN})
  set(_files "")
  set(_cc "")
  foreach(f ${L_SOURCES})
    list(APPEND _files ${CMAKE_SOURCE_DIR}/${L_FOLDER}/${f})
    if(f MATCHES "\\.cc$")
      list(APPEND _cc ${CMAKE_SOURCE_DIR}/${L_FOLDER}/${f})
    endif()
  endforeach()
  set(_allowed ${L_FOLDER})
  foreach(u ${L_USES})
    if(NOT TARGET ${u})
      message(FATAL_ERROR "${target} uses ${u}, which is not defined before it (libraries are defined lowest first)")
    endif()
    get_target_property(_a ${u} KOVA_ALLOWED)
    list(APPEND _allowed ${_a})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  if(_cc)
    add_library(${target} STATIC ${_files})
    target_link_libraries(${target} PUBLIC ${L_USES} ${L_EXTERNAL})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_USES} ${L_EXTERNAL})
  endif()
  set_property(TARGET ${target} PROPERTY KOVA_ALLOWED ${_allowed})
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers-checked)
  string(REPLACE ";" "," _allowed_arg "${_allowed}")
  string(REPLACE ";" "," _sources_arg "${L_SOURCES}")
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${target} -DROOT=${CMAKE_SOURCE_DIR} -DFOLDER=${L_FOLDER}
            -DSOURCES=${_sources_arg} -DALLOWED=${_allowed_arg} -DSTAMP=${_stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${_files} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_layers)
  # A file added to the folder but not listed stops the next configure
  # (which the glob makes the build run).
  file(GLOB _present CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${L_FOLDER}
       ${CMAKE_SOURCE_DIR}/${L_FOLDER}/*.cc ${CMAKE_SOURCE_DIR}/${L_FOLDER}/*.h)
  foreach(f ${_present})
    if(NOT f IN_LIST L_SOURCES AND NOT f IN_LIST L_OTHERS)
      message(FATAL_ERROR "${L_FOLDER}/${f} is not listed in the sources of ${target}")
    endif()
  endforeach()
endfunction()

function(kova_layer target)
  cmake_parse_arguments(L "" "" "USES" ${ARGN})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${L_USES})
  set(_allowed "")
  foreach(u ${L_USES})
    get_target_property(_a ${u} KOVA_ALLOWED)
    list(APPEND _allowed ${_a})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set_property(TARGET ${target} PROPERTY KOVA_ALLOWED ${_allowed})
endfunction()
