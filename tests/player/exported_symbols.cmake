# Fails unless the shared library defines exactly the names the public
# header exports, and carries none of the test-only fault switches, even as
# local symbols.
#   cmake -DNM=... -DLIBRARY=... -DHEADER=.../windowplay.h -P exported_symbols.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_list.cmake)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
# Linux: all of them, the Linux-only ones included.
wp_header_exports(${HEADER} expected linux_only)
wp_require_same_exports("${LIBRARY}'s dynamic symbols" names expected)

# Every symbol, local ones too (the library is not stripped in the build tree).
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
foreach(switch "wp::faults::Fail(" "wp::faults::Hold(" "wp::faults::RejectStreams("
    "wp::faults::PostSessionEvent(")
  string(FIND "${all}" "${switch}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the shipped library carries the test switch ${switch}")
  endif()
endforeach()
# The fault points it does carry, inert, show that the names are looked up right.
string(FIND "${all}" "wp::faults::Check(" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no fault points found: the symbol names have changed")
endif()
