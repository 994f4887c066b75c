# The driver's layers, lowest first: protocol < link < arm, mouse < dialogs
# < driver. Each folder is a library that sees the source tree through a
# view of its own: a folder of the build tree holding links to the folders
# it may include and to no others, so an include that runs upwards (or
# sideways into mouse/ from below) fails to compile instead of passing.
function(cmmarm_layer_view target)
  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# One folder's sources as one static library of the driver.
set(CMMARM_DRIVER_FLAGS -Wall -Wextra -fno-exceptions -fno-rtti)
function(cmmarm_layer target folder)
  cmake_parse_arguments(L "" "" "SEES;LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${folder}/${excluded})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_compile_options(${target} PRIVATE ${CMMARM_DRIVER_FLAGS})
  cmmarm_layer_view(${target} ${folder} ${L_SEES})
  target_link_libraries(${target} PUBLIC ${L_LIBS})
endfunction()
