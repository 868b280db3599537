// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The invariant check of the fuzz targets: a broken invariant aborts with the condition
// and its place, so libFuzzer keeps the input and a corpus replay fails loudly.

#include <cstdio>
#include <cstdlib>

#define KORVANE_FUZZ_CHECK(condition)                                                              \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
