# The live view's web server and its files. Boost.Beast and Boost.Asio are
# header-only; the cross build sees Debian's /usr/include/boost alone,
# through a folder of its own, never the rest of /usr/include. The page's
# files and three.js (Debian's libjs-three) go beside cmmserver.exe in
# view/, where the server reads them at start.
set(CMMARM_BOOST /usr/include/boost)
if(NOT EXISTS ${CMMARM_BOOST}/beast.hpp)
  message(FATAL_ERROR "no Boost.Beast in ${CMMARM_BOOST}: scripts/setup installs libboost-dev")
endif()
set(CMMARM_BOOST_VIEW ${CMAKE_BINARY_DIR}/boost-view)
file(MAKE_DIRECTORY ${CMMARM_BOOST_VIEW})
if(NOT EXISTS ${CMMARM_BOOST_VIEW}/boost)
  file(CREATE_LINK ${CMMARM_BOOST} ${CMMARM_BOOST_VIEW}/boost SYMBOLIC)
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/view/http_view.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${CMMARM_BOOST_VIEW}
  COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;BOOST_ASIO_NO_DEPRECATED;_WIN32_WINNT=0x0601"
  COMPILE_OPTIONS "-Wno-unused-parameter")

set(CMMARM_THREE /usr/share/javascript/three)
set(CMMARM_VIEW_FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/view/www/index.html
  ${CMAKE_CURRENT_SOURCE_DIR}/view/www/view.js
  ${CMAKE_CURRENT_SOURCE_DIR}/view/www/view.css
  ${CMMARM_THREE}/build/three.min.js
  ${CMMARM_THREE}/examples/js/controls/OrbitControls.js)
foreach(file ${CMMARM_VIEW_FILES})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no ${file}: scripts/setup installs libjs-three")
  endif()
endforeach()
set(CMMARM_VIEW_DIR ${CMAKE_CURRENT_BINARY_DIR}/view)
add_custom_command(OUTPUT ${CMMARM_VIEW_DIR}/.copied
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMMARM_VIEW_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMMARM_VIEW_FILES} ${CMMARM_VIEW_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMMARM_VIEW_DIR}/.copied
  DEPENDS ${CMMARM_VIEW_FILES})
add_custom_target(cmmserver_view ALL DEPENDS ${CMMARM_VIEW_DIR}/.copied)
add_dependencies(cmmserver cmmserver_view)
