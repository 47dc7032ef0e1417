# Run as a test (cmake -DSOURCE_DIR=<project> -P BlockingWaitLintTest.cmake): the blocking-wait lint, run
# over tests/lint, must report each wait written there, whatever the future's name.
cmake_minimum_required(VERSION 3.20)

execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DLINT_ROOT=${SOURCE_DIR}/tests/lint -P
            ${SOURCE_DIR}/cmake/BlockingWaitLint.cmake
    RESULT_VARIABLE result
    ERROR_VARIABLE report)
if(result EQUAL 0)
    message(FATAL_ERROR "The lint let every wait of tests/lint pass")
endif()
set(expected "someFuture.get(" "{}).wait_until(" "shared.get(" "pending.wait_for(" "answer.get(" "listed.wait(")
foreach(wait IN LISTS expected)
    string(FIND "${report}" "${wait}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The lint did not report ${wait}:\n${report}")
    endif()
endforeach()
message(STATUS "The lint reports every wait of tests/lint.")
