# Builds TARGET in BUILD_DIR and succeeds only when that build fails because HEADER is not found:
# the compiler's message must name it (g++: "HEADER: No such file or directory", clang: "'HEADER'
# file not found"), so that a build that fails for another reason does not pass.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "${TARGET} built: a layer that must not find ${HEADER} found it")
endif()
string(FIND "${out}" "${HEADER}: No such file or directory" gcc_says)
string(FIND "${out}" "'${HEADER}' file not found" clang_says)
if(gcc_says EQUAL -1 AND clang_says EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${out}")
endif()
string(REGEX MATCH "[^\n]*(No such file or directory|file not found)[^\n]*" said "${out}")
message(STATUS "${TARGET}: ${HEADER} is out of its reach, as it should be:\n${said}")
