# The server's platform-free sources: the wire format, the session and the
# coordinate systems. cmmserver.exe, the native tests and the fuzz target
# all compile exactly these (each links cmmprotocol for the number reader).
set(CMMARM_IPP_SOURCES
  ${CMAKE_SOURCE_DIR}/server/ipp.cpp
  ${CMAKE_SOURCE_DIR}/server/session.cpp
  ${CMAKE_SOURCE_DIR}/server/csy.cpp)
