// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How long a test waits for a condition it polls. Generous: under the sanitizers, on a
// machine whose every core is taken, a step that takes milliseconds alone can take seconds.
// A passing test never waits it out; only a failing one does.

namespace korvane::testing {

inline constexpr int kPatienceMs = 60000;

} // namespace korvane::testing
