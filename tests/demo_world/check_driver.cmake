# Runs vrml-info on WORLD for ten seconds of world time; the world must load
# with nothing on stderr and hold routes and DEF names.
execute_process(COMMAND ${INFO} ${WORLD} 10
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^loaded\n")
  message(FATAL_ERROR "not loaded (exit ${rc}):\n${out}${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "diagnostics on stderr:\n${err}")
endif()
if(out MATCHES "routes 0\n" OR out MATCHES "defs 0\n")
  message(FATAL_ERROR "no routes or no DEF names:\n${out}")
endif()
