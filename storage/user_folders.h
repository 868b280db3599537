// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user folders the program keeps its own files in. Pure apart from reading the
// environment; safe from any thread.

#include <QString>

namespace korvane::storage {

enum class PerUser {
    Data,   // journals, logs, calibrations
    Config, // the settings file
};

// "<base>/Korvane/<leaf>": the base is the folder APPDATA names when it is set and not empty
// (on Windows always; elsewhere the tests and a user who wants one folder set it), else the
// system's per-user data (XDG_DATA_HOME, ~/.local/share) or configuration folder
// (XDG_CONFIG_HOME, ~/.config). Cleaned, with '/' separators.
QString perUserPath(PerUser kind, const QString& leaf);

} // namespace korvane::storage
