# Each folder of src/ is one library. Its only public include directory is a folder of the build
# tree that holds one link, named after the source folder, to that folder: `#include
# "core/Result.h"` then compiles in a target that links mirel_core (directly or through a layer
# above it) and fails in any other, so a lower layer cannot include a higher one.
function(mirel_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A layer made of every .cpp of src/<folder>, linking the layers below it (PUBLIC, so a layer
# sees the headers of everything under it). What differs per operating system sits in a pair of
# files behind one header, `<Name>Linux.cpp` and `<Name>Windows.cpp`; a build takes only its own
# system's file of each pair.
function(mirel_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "SOURCES;EXCLUDE;LINK")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "Linux\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "Windows\\.cpp$")
  endif()
  foreach(excluded IN LISTS LAYER_EXCLUDE)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${folder}/${excluded})
  endforeach()
  list(APPEND sources ${LAYER_SOURCES})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC ${LAYER_LINK})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${LAYER_LINK})
  endif()
  mirel_include_root(${target} ${folder})
endfunction()
