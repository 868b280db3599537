// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's version, shown in the window's banner and written into every run record.

namespace korvane {

inline constexpr char kProgramVersion[] = "1.6";

} // namespace korvane
