# The native code is built as layers, each a static library of its folders:
#   base -> framework -> platform (headless, linux, gtk) -> commands -> config -> app
# A layer's headers are reached as "<folder>/name.h" only through its target:
# every target sees a folder of links that holds just its own folders, so a
# file that includes a header of a layer its target does not link (an upward
# include) fails to compile with "No such file or directory".
# scripts/check-includes.sh states the same rules and names the one broken.
include_guard(GLOBAL)
set(ZELK_NATIVE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(ZELK_NATIVE_DIR ${ZELK_NATIVE_DIR} ABSOLUTE)

# zelk_layer_includes(<target> <folder>...): makes the target's headers
# "<folder>/..." visible to it and to the targets that link it.
function(zelk_layer_includes target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${folder})
      file(CREATE_LINK ${ZELK_NATIVE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# zelk_layer(<target> FOLDERS <folder>... [LAYERS <layer target>...] [LIBS <library>...]):
# a static library of every .cpp below the folders. LAYERS are the lower
# layers it may include (linked PRIVATE: its users name the layers they
# include themselves); LIBS the outside libraries (PUBLIC).
function(zelk_layer target)
  cmake_parse_arguments(L "" "" "FOLDERS;LAYERS;LIBS" ${ARGN})
  set(globs)
  foreach(folder ${L_FOLDERS})
    list(APPEND globs ${ZELK_NATIVE_DIR}/${folder}/*.cpp)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  add_library(${target} STATIC ${sources})
  zelk_layer_includes(${target} ${L_FOLDERS})
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
  if(TARGET zelk_defs)
    target_link_libraries(${target} PUBLIC zelk_defs)
  endif()
  target_link_libraries(${target} PRIVATE ${L_LAYERS} PUBLIC ${L_LIBS})
endfunction()
