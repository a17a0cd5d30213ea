# The shell's log texts: request log line, colours, client address, quoting, latency, trace and
# recovery report. Included from shell/CMakeLists.txt; paths are relative to this file so that it
# can be included from anywhere.

# Found as a plain library: Boost's CMake packages and CMake's FindBoost disagree when both are
# used in one project, and the headers are in the default include path anyway.
find_library(TALLY_BOOST_STACKTRACE_BACKTRACE NAMES boost_stacktrace_backtrace REQUIRED)

add_library(tally_shell_log STATIC
  ${CMAKE_CURRENT_LIST_DIR}/client_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/latency_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
)
target_include_directories(tally_shell_log PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tally_shell_log PUBLIC tally_http)

# The trace reads file and line from the debug information through libbacktrace, which gcc ships
# outside every default path (its header in gcc's private include directory, which clang must not
# see as a whole). Look for gcc's copy, the compiler's own version first; without it the trace
# falls back to Boost's frame lookups, which miss inlined frames but still build with any compiler.
set(_tally_gcc_dirs "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" _tally_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  list(APPEND _tally_gcc_dirs /usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/${_tally_gcc_major})
endif()
file(GLOB _tally_gcc_found LIST_DIRECTORIES true /usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/*)
list(SORT _tally_gcc_found COMPARE NATURAL ORDER DESCENDING)
list(APPEND _tally_gcc_dirs ${_tally_gcc_found})
set(_tally_gcc_include_dirs "")
foreach(_dir IN LISTS _tally_gcc_dirs)
  list(APPEND _tally_gcc_include_dirs ${_dir}/include)
endforeach()
find_file(TALLY_BACKTRACE_HEADER backtrace.h PATHS ${_tally_gcc_include_dirs} NO_DEFAULT_PATH)
find_library(TALLY_LIBBACKTRACE NAMES libbacktrace.a PATHS ${_tally_gcc_dirs} NO_DEFAULT_PATH)

target_compile_definitions(tally_shell_log PRIVATE BOOST_STACKTRACE_USE_BACKTRACE BOOST_STACKTRACE_LINK)
if(TALLY_BACKTRACE_HEADER AND TALLY_LIBBACKTRACE)
  target_compile_definitions(tally_shell_log PRIVATE "TALLY_BACKTRACE_HEADER=\"${TALLY_BACKTRACE_HEADER}\"")
  target_link_libraries(tally_shell_log PRIVATE ${TALLY_LIBBACKTRACE})
else()
  message(STATUS "libbacktrace not found: traces show no inlined frames")
endif()
target_link_libraries(tally_shell_log PRIVATE ${TALLY_BOOST_STACKTRACE_BACKTRACE} ${CMAKE_DL_LIBS})
