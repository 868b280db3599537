# SPDX-License-Identifier: GPL-3.0-or-later
# Shared build helpers.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_LIBRARIES util)
check_symbol_exists(openpty "pty.h" KORVANE_HAVE_OPENPTY)
unset(CMAKE_REQUIRED_LIBRARIES)

set(KORVANE_FIXTURES_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures)

# korvane_add_test(NAME name SOURCES a.cpp ... LIBS lib ...)
# One Qt Test executable registered with CTest; runs offscreen, with a per-user data folder
# of its own (block journals) so that no test meets another's or the user's.
function(korvane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE
        KORVANE_FIXTURES_DIR="${KORVANE_FIXTURES_DIR}"
        KORVANE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # A limit for a test that hangs, not for a slow one: the sanitizers make every test
    # several times slower, and a machine busy with other work more so.
    if(KORVANE_SANITIZE OR KORVANE_FUZZ)
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        # Many tests run at once: each program processes on its own thread, not on every core,
        # so that no test's device thread waits behind the others' processing (tst_processing
        # sets its own thread counts to compare them).
        # Qt Test's own watchdog (300 s for one test function by default) gets the same
        # limit as the test, so that a slow machine meets one limit, not two.
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/tests/data/${T_NAME};KORVANE_PARALLEL_THREADS=1;QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
endfunction()

# Adds every direct sub-folder of the current folder that holds a CMakeLists.txt, so a new
# module's tests, tools or benchmarks register themselves.
macro(korvane_add_subfolders)
    file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(_child ${_children})
        if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endmacro()
