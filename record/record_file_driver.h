// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HDF5 file driver a run record is written through: plain writes at an offset into one
// file on the disk, as the library's sec2 driver makes them, and a close that cannot fail.
// HDF5 1.10 leaves the file's identifier dangling (freed, yet still valid) when H5Fclose
// fails, and the library crashes on it later; a close after a refused write is where that
// happens. So after the first write the disk refuses, or once the writer abandons the file,
// the driver takes every later write and truncation without making it: the file is
// removed anyway, and the close has nothing left to fail on.
// Thread contract: under the record library's HDF5 mutex only, like every HDF5 call.

#include <QString>

#include <hdf5.h>

namespace korvane::record_driver {

// A file access list for the driver (registered once); the caller closes it.
hid_t fileAccess();

// The first write the disk refuses puts the system's reason into *refused (which outlives
// the file) and is an error of the library's call; the file then takes no more writes.
void watch(hid_t file, QString* refused);

// A refused write is no longer an error (still kept in *refused): for the file's close,
// which must not fail.
void closing(hid_t file);

// The file's writes are not made from now on, and nothing it does can fail: for a file
// about to be closed and removed after a failure.
void abandon(hid_t file);

} // namespace korvane::record_driver
