# Fails when a source file includes a header of a folder above its own.
cmake_minimum_required(VERSION 3.22)
#   cmake -DSOURCE_DIR=<root> -P CheckLayers.cmake
# Each folder may include itself and the folders listed for it, nothing else.
set(allowed_platform platform)
set(allowed_serial serial platform)
set(allowed_net net serial platform)
set(allowed_meter meter net serial platform)
set(allowed_link link meter net serial platform)
set(allowed_archive archive meter net serial platform)
set(allowed_output output archive meter net serial platform)
set(allowed_phonebook phonebook platform)
set(allowed_history history archive meter net serial platform)
set(allowed_chart chart history archive meter net serial platform)
set(allowed_sinks sinks history archive meter net serial platform)
set(allowed_app app chart output history archive link phonebook meter net serial platform)
set(allowed_fleet fleet sinks history archive link meter net serial platform)
set(allowed_cli cli fleet app chart sinks output history archive link phonebook meter net serial
    platform)
set(allowed_ui ui cli app chart output history archive link phonebook meter net serial platform
    sim)
set(allowed_sim sim platform)

set(folders platform serial net meter link archive output phonebook history chart sinks app fleet
            cli ui sim)
set(violations "")

# The table itself: two folders that may include each other are one room with two doors.
foreach(folder ${folders})
  foreach(other ${allowed_${folder}})
    if(NOT other STREQUAL folder AND folder IN_LIST allowed_${other})
      string(APPEND violations "  ${folder} and ${other} may include each other\n")
    endif()
  endforeach()
endforeach()

# A folder of sources that the table does not know would be left unchecked.
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry ${entries})
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}" AND NOT entry MATCHES "^(tests|bench|fuzz|build.*|\\..*)$")
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${entry}/*.cpp")
    if(sources AND NOT entry IN_LIST folders)
      string(APPEND violations "  ${entry}/: a folder of sources without a place in the layers\n")
    endif()
  endif()
endforeach()

foreach(folder ${folders})
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" includes REGEX "^#include \"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
        string(APPEND violations "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes against the layering:\n${violations}")
endif()
message(STATUS "layering: every include points down")
