// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/library_version.h"

#include <fftw3.h>

namespace korvane::analysis {
std::string fftwVersion() {
    return fftw_version; // "fftw-3.3.10-sse2-avx"
}
} // namespace korvane::analysis
