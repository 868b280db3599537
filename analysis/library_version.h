// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The version of the FFT library the spectra are computed with, for the About box.

#include <string>

namespace korvane::analysis {
std::string fftwVersion();
}
