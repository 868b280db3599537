# SPDX-License-Identifier: GPL-3.0-or-later
# Instrumented builds, applied to every target of the project (Qt and the system libraries
# stay uninstrumented):
#   -DKORVANE_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer, stop at the
#                               first undefined behaviour
#   -DKORVANE_SANITIZE=thread   ThreadSanitizer
#   -DKORVANE_FUZZ=ON           with clang: coverage for libFuzzer plus ASan + UBSan, so that
#                               the libraries the fuzz targets link are instrumented too
# The run-time options and suppressions live in tests/sanitizers/ (see scripts/sanitizers.sh).
set(KORVANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (ASan+UBSan) or thread (TSan)")
set_property(CACHE KORVANE_SANITIZE PROPERTY STRINGS "" address thread)
option(KORVANE_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

set(_korvane_sanitize_flags "")
if(KORVANE_SANITIZE STREQUAL "address")
    set(_korvane_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                -fno-omit-frame-pointer)
elseif(KORVANE_SANITIZE STREQUAL "thread")
    set(_korvane_sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KORVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVANE_SANITIZE must be empty, \"address\" or \"thread\", "
                        "not \"${KORVANE_SANITIZE}\"")
endif()

if(KORVANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KORVANE_FUZZ needs clang (CC=clang-14 CXX=clang++-14); the corpus "
                            "replays build with any compiler without it")
    endif()
    if(KORVANE_SANITIZE STREQUAL "thread")
        message(FATAL_ERROR "KORVANE_FUZZ runs with AddressSanitizer, not with KORVANE_SANITIZE=thread")
    endif()
    # The fuzz executables add -fsanitize=fuzzer themselves (it brings libFuzzer's main).
    set(_korvane_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined
                                -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()

if(_korvane_sanitize_flags)
    add_compile_options(${_korvane_sanitize_flags})
    add_link_options(${_korvane_sanitize_flags})
    message(STATUS "Sanitizer flags for every target: ${_korvane_sanitize_flags}")
endif()
unset(_korvane_sanitize_flags)
