// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The version of the HDF5 library the run records are written with, for the About box.

#include <QString>

namespace korvane {
QString hdf5Version();
}
