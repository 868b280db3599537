// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records made hostile after writing, the way a flipped byte or another program would: a
// dataset that claims more rows than the file holds, a group that is an external link, an
// attribute with another value. HDF5 C API, for the reader tests.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <hdf5.h>

#include <vector>

namespace korvane::testing {

// Opens `path` for writing, runs `edit` on the file's id, closes it; false when any step fails.
template <typename Edit> bool tamperRecord(const QString& path, Edit edit) {
    const hid_t file = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (file < 0)
        return false;
    const bool ok = edit(file);
    return H5Fclose(file) >= 0 && ok;
}

// Replaces the dataset `name` by an empty chunked one of `dims` (the fill value is all it
// holds, so the file stays small whatever it claims).
inline bool claimDims(hid_t file, const char* name, std::vector<hsize_t> dims) {
    if (H5Ldelete(file, name, H5P_DEFAULT) < 0)
        return false;
    const hid_t space = H5Screate_simple(int(dims.size()), dims.data(), nullptr);
    const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    std::vector<hsize_t> chunk(dims.size(), 1);
    chunk[0] = 4096;
    H5Pset_chunk(plist, int(chunk.size()), chunk.data());
    const hid_t set =
        H5Dcreate2(file, name, H5T_NATIVE_UINT16, space, H5P_DEFAULT, plist, H5P_DEFAULT);
    const bool ok = set >= 0;
    if (ok)
        H5Dclose(set);
    H5Pclose(plist);
    H5Sclose(space);
    return ok;
}

// Replaces the link `name` by an external link to the object of the same name in `target`.
inline bool externalLink(hid_t file, const char* name, const QString& target) {
    return H5Ldelete(file, name, H5P_DEFAULT) >= 0 &&
           H5Lcreate_external(QFile::encodeName(target).constData(), name, file, name, H5P_DEFAULT,
                              H5P_DEFAULT) >= 0;
}

// Writes `value` over the file's int attribute `name`.
inline bool setIntAttribute(hid_t file, const char* name, int value) {
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    if (attribute < 0)
        return false;
    const bool ok = H5Awrite(attribute, H5T_NATIVE_INT, &value) >= 0;
    H5Aclose(attribute);
    return ok;
}

} // namespace korvane::testing
