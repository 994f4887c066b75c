# The server's platform-free sources: the wire format, the session and its
# methods, the coordinate systems, the tools' parameters and the approach
# of a point. cmmserver.exe, the native tests and the fuzz target all
# compile exactly these (each links cmmprotocol for the number reader).
set(CMMARM_IPP_SOURCES
  ${CMAKE_SOURCE_DIR}/server/framing.cpp
  ${CMAKE_SOURCE_DIR}/server/intake.cpp
  ${CMAKE_SOURCE_DIR}/server/method_parser.cpp
  ${CMAKE_SOURCE_DIR}/server/responses.cpp
  ${CMAKE_SOURCE_DIR}/server/transactions.cpp
  ${CMAKE_SOURCE_DIR}/server/reports.cpp
  ${CMAKE_SOURCE_DIR}/server/arm_events.cpp
  ${CMAKE_SOURCE_DIR}/server/dme.cpp
  ${CMAKE_SOURCE_DIR}/server/tool.cpp
  ${CMAKE_SOURCE_DIR}/server/tool_params.cpp
  ${CMAKE_SOURCE_DIR}/server/csy_methods.cpp
  ${CMAKE_SOURCE_DIR}/server/csy.cpp
  ${CMAKE_SOURCE_DIR}/server/approach.cpp
  ${CMAKE_SOURCE_DIR}/server/link_watch.cpp
  ${CMAKE_SOURCE_DIR}/server/view/session_view.cpp)
# The live view's platform-free part: its feed and what the turn tells it.
set(CMMARM_VIEW_SOURCES
  ${CMAKE_SOURCE_DIR}/server/view/feed.cpp
  ${CMAKE_SOURCE_DIR}/server/view/live_view.cpp)
