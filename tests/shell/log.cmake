# Unit tests of the shell's log texts. Included from tests/shell/CMakeLists.txt.

add_executable(log_tests
  ${CMAKE_CURRENT_LIST_DIR}/client_address_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quote_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery_report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_test.cpp
)
target_link_libraries(log_tests PRIVATE tally_shell_log GTest::gtest_main Threads::Threads)
# the trace test checks inlined frames only where the trace can see them
if(TALLY_BACKTRACE_HEADER AND TALLY_LIBBACKTRACE)
  target_compile_definitions(log_tests PRIVATE TALLY_TRACE_SHOWS_INLINED)
endif()
gtest_discover_tests(log_tests PROPERTIES LABELS "unit;shell")
