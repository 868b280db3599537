// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/run_record.h"

#include "acquisition/result_files.h"
#include "record/campaign_file.h"
#include "record/record_file_driver.h"
#include "storage/durable_write.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#include <hdf5.h>
#include <hdf5_hl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvane {

namespace {

// Written as "record_format" and compared by readFile before it reads the other attributes. A
// layout that readFile could not take needs another number here, so that such a record is refused
// with that reason and not for some missing part.
constexpr int kFormat = 1;
// The rows of a chunk and also of a slab in writeRows and writeColumns. As the two are equal, a
// slab covers whole chunks and each chunk goes through the filters once; a slab ending inside a
// chunk could make the library unpack it and pack it again.
constexpr hsize_t kChunkRows = 4096;
// Shuffled counts deflate nearly as well at level 1 as at 4 (0.1 % larger for an hour-long
// block) in a third less time.
constexpr unsigned kDeflateLevel = 1;

// The serial HDF5 library keeps global state without locks: one call at a time.
std::mutex& hdf5Mutex() {
    // Made at the first call; the language guarantees that threads arriving together get one and
    // the same mutex.
    static std::mutex mutex;
    return mutex;
}

// What went wrong, for the message: `reason` is the system's or the library's words.
struct Failure {
    // Thrown by the helpers below and turned into a message by the functions that write or read a
    // file. It has no std::exception base, so a handler for that type does not catch it.
    QString reason;
};

// The system's reason HDF5 recorded ("error message = 'No space left on device'") when there
// is one, else the innermost description of its error stack.
QString hdf5Reason() {
    struct Walk {
        QString systemReason;
        QString innermost;
    } walk;
    // Downward runs from the library call the program made to the deepest function. `innermost` is
    // overwritten on the way and ends as the deepest description, while `systemReason` keeps its
    // first match.
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* error, void* data) -> herr_t {
            // The library's callback is a plain C function pointer, so the lambda captures nothing
            // and gets its results' place through `data`.
            auto* w = static_cast<Walk*>(data);
            const QString desc = QString::fromUtf8(error->desc ? error->desc : "");
            static const QRegularExpression system(QStringLiteral("error message = '([^']*)'"));
            if (const auto match = system.match(desc);
                match.hasMatch() && w->systemReason.isEmpty())
                w->systemReason = match.captured(1);
            if (!desc.isEmpty())
                w->innermost = desc;
            // Zero lets the walk go on to the next entry; another value would end it.
            return 0;
        },
        &walk);
    // The words have been taken out by now, so a later failure without an entry of its own does
    // not report these.
    H5Eclear2(H5E_DEFAULT);
    if (!walk.systemReason.isEmpty())
        return walk.systemReason;
    return walk.innermost.isEmpty() ? QStringLiteral("the HDF5 library reported an error")
                                    : walk.innermost;
}

// HDF5 reports a failed call by a negative identifier. To be used straight on the call's result: a
// further library call may clear the error stack that the reason is read from.
hid_t check(hid_t id) {
    if (id < 0)
        throw Failure{hdf5Reason()};
    return id;
}

void checkStatus(herr_t status) {
    if (status < 0)
        throw Failure{hdf5Reason()};
}

// Owns one HDF5 identifier and closes it once.
class Id {
public:
    using Closer = herr_t (*)(hid_t);
    Id() = default;
    // `check` throws before anything is owned, so a failed call leaves nothing to close. `closer`
    // has to be the close function for that kind of identifier, H5Dclose for a dataset for
    // example.
    Id(hid_t id, Closer closer) : id_(check(id)), closer_(closer) {}
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    // The members have their defaults by then, so the reset inside the assignment finds nothing to
    // close.
    Id(Id&& other) noexcept { *this = std::move(other); }
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            reset();
            // The source is left empty, so the identifier keeps one owner and is closed once.
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
            closer_ = other.closer_;
        }
        return *this;
    }
    ~Id() { reset(); }
    hid_t get() const { return id_; }
    // Closes now and reports a failure (a close can be the write that fails).
    void close() {
        // Taken out before the closer runs: when the close fails and checkStatus throws, the
        // destructor does not close the same identifier a second time.
        const hid_t id = std::exchange(id_, H5I_INVALID_HID);
        if (id >= 0)
            checkStatus(closer_(id));
    }

private:
    // For the destructor and the move assignment, neither of which may throw: the close's status
    // is dropped. Where a failed close matters, `close` is called first.
    void reset() {
        if (id_ >= 0)
            closer_(std::exchange(id_, H5I_INVALID_HID));
    }
    hid_t id_ = H5I_INVALID_HID;
    Closer closer_ = nullptr;
};

// A zero-terminated UTF-8 text of any length. With a variable size, an element in memory is a
// char*, so writes take the address of such pointers and reads fill an array of them. It serves as
// file type and memory type alike.
Id utf8StringType() {
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    checkStatus(H5Tset_size(type.get(), H5T_VARIABLE));
    checkStatus(H5Tset_cset(type.get(), H5T_CSET_UTF8));
    return type;
}

// Empty `dims` means a scalar, which holds one value; {0} means a list of no values. The file
// keeps the two apart.
Id dataspace(const std::vector<hsize_t>& dims) {
    if (dims.empty())
        return Id(H5Screate(H5S_SCALAR), H5Sclose);
    return Id(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
}

// The file name as the bytes HDF5 takes. writeRecordFile opens a file that QFile made, so both
// have to arrive at the same name, also with letters outside ASCII.
QByteArray nativePath(const QString& path) {
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

// The same for std::filesystem, which takes wide characters on Windows and plain bytes elsewhere.
std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// ---- writing ----

void writeAttribute(hid_t loc, const char* name, hid_t fileType, hid_t memType,
                    const std::vector<hsize_t>& dims, const void* data) {
    // `fileType` is how the value lies in the file and `memType` how it lies at `data`; the
    // library converts between them. Empty `dims` makes a single value.
    const Id space = dataspace(dims);
    const Id attribute(H5Acreate2(loc, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                       H5Aclose);
    // The attribute exists but has nothing to write, and `data` of an empty vector may be null.
    // The reader gets an empty list from it, whereas an attribute left out is an error there.
    if (!dims.empty() && dims[0] == 0)
        return;
    checkStatus(H5Awrite(attribute.get(), memType, data));
}

void attrText(hid_t loc, const char* name, const QString& text) {
    const Id type = utf8StringType();
    const QByteArray bytes = text.toUtf8();
    // An element is a char*, so the call below gets the address of this pointer. `bytes` owns the
    // characters and must live until the write is done.
    const char* data = bytes.constData();
    writeAttribute(loc, name, type.get(), type.get(), {}, &data);
}

void attrTexts(hid_t loc, const char* name, const std::vector<QString>& texts) {
    const Id type = utf8StringType();
    std::vector<QByteArray> bytes;
    std::vector<const char*> data;
    for (const QString& text : texts)
        bytes.push_back(text.toUtf8());
    // The pointers are gathered once `bytes` has stopped growing and its elements stay where they
    // are.
    for (const QByteArray& b : bytes)
        data.push_back(b.constData());
    writeAttribute(loc, name, type.get(), type.get(), {texts.size()}, data.data());
}

// Stored as one signed byte, 0 or 1, as HDF5 has no boolean type of its own; readBool takes any
// other value than 0 as true.
void attrBool(hid_t loc, const char* name, bool value) {
    const std::int8_t v = value ? 1 : 0;
    writeAttribute(loc, name, H5T_STD_I8LE, H5T_NATIVE_INT8, {}, &v);
}

void attrInt32(hid_t loc, const char* name, int value) {
    writeAttribute(loc, name, H5T_STD_I32LE, H5T_NATIVE_INT, {}, &value);
}

void attrInt64(hid_t loc, const char* name, qint64 value) {
    const std::int64_t v = value;
    writeAttribute(loc, name, H5T_STD_I64LE, H5T_NATIVE_INT64, {}, &v);
}

void attrDouble(hid_t loc, const char* name, double value) {
    writeAttribute(loc, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {}, &value);
}

void attrInt32s(hid_t loc, const char* name, const std::vector<int>& values) {
    writeAttribute(loc, name, H5T_STD_I32LE, H5T_NATIVE_INT, {values.size()}, values.data());
}

void attrInt64s(hid_t loc, const char* name, const std::vector<qint64>& values) {
    // qint64 and std::int64_t can be different types of the same size (long long and long), so the
    // values are copied rather than the pointer cast.
    const std::vector<std::int64_t> v(values.begin(), values.end());
    writeAttribute(loc, name, H5T_STD_I64LE, H5T_NATIVE_INT64, {v.size()}, v.data());
}

void attrDoubles(hid_t loc, const char* name, const std::vector<double>& values) {
    writeAttribute(loc, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {values.size()}, values.data());
}

QString isoText(const QDateTime& time) {
    // An empty text stands for a time that is not set; readTime makes an invalid time of it again.
    if (!time.isValid())
        return {};
    // A local time would be written without its offset and mean something else on a computer in
    // another zone. With the offset fixed first, the text ends in +02:00, say, and names one
    // instant.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// A dataset of `dims` (rows first), chunked by kChunkRows rows; the counts shuffled and
// deflated. The doubles are stored as they are: their low bits are noise that deflate
// barely shrinks, at the cost of seconds for an hour-long block.
enum class Packing { Deflate, Plain };
Id createDataset(hid_t loc, const char* name, hid_t fileType, const std::vector<hsize_t>& dims,
                 Packing packing) {
    const Id space = dataspace(dims);
    const Id create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    std::vector<hsize_t> chunk = dims;
    // HDF5 takes no chunk larger than a dataset of fixed size, and none with a zero extent. 10
    // rows of 3 channels make one chunk of 10 x 3; 10000 rows make chunks of 4096 x 3, the last
    // one partly used. So `dims` must not hold a zero.
    chunk[0] = std::min(dims[0], kChunkRows);
    checkStatus(H5Pset_chunk(create.get(), static_cast<int>(chunk.size()), chunk.data()));
    if (packing == Packing::Deflate) {
        // Filters run in the order they are added. Shuffling first puts the high bytes of the
        // counts together and the low bytes together, which is what lets deflate find repetitions.
        checkStatus(H5Pset_shuffle(create.get()));
        checkStatus(H5Pset_deflate(create.get(), kDeflateLevel));
    }
    return Id(H5Dcreate2(loc, name, fileType, space.get(), H5P_DEFAULT, create.get(), H5P_DEFAULT),
              H5Dclose);
}

void writeWhole(hid_t loc, const char* name, hid_t fileType, hid_t memType,
                const std::vector<hsize_t>& dims, const void* data, Packing packing) {
    // For data that is small or has no rows to go by: one write from memory for the whole dataset.
    Id dataset = createDataset(loc, name, fileType, dims, packing);
    checkStatus(H5Dwrite(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data));
    // Closed here and not by the destructor, which would drop a failure of the close.
    dataset.close();
}

// A row-major table of `rows` x `width` values (width 0: one value per row) as it is in
// memory, a slab of rows at a time: the library's own buffers stay a slab's size.
void writeRows(hid_t loc, const char* name, hid_t fileType, hid_t memType, std::size_t rows,
               std::size_t width, const void* data, std::size_t elementBytes, Packing packing) {
    // `data` must hold rows x max(width, 1) elements of `elementBytes` each. The size is not known
    // here, so a wrong one would read past its end; refusal checks the counts before any of this
    // runs.
    const std::vector<hsize_t> dims =
        width == 0 ? std::vector<hsize_t>{rows} : std::vector<hsize_t>{rows, width};
    Id dataset = createDataset(loc, name, fileType, dims, packing);
    const Id fileSpace(H5Dget_space(dataset.get()), H5Sclose);
    // Width 0 still has one value in a row. Counts of 3 channels take 2 x 3 = 6 bytes a row, so
    // the second slab starts 4096 x 6 = 24576 bytes into `data`.
    const std::size_t rowBytes = elementBytes * std::max<std::size_t>(width, 1);
    for (std::size_t first = 0; first < rows; first += kChunkRows) {
        std::vector<hsize_t> start = dims, count = dims;
        start[0] = first;
        // The last slab is the rest: 10000 rows go as 4096, 4096 and 1808. `count` keeps the full
        // width from `dims`.
        count[0] = std::min<std::size_t>(kChunkRows, rows - first);
        if (width != 0)
            start[1] = 0;
        // The new selection replaces the one of the slab before, so one file space serves the
        // whole loop.
        checkStatus(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr,
                                        count.data(), nullptr));
        const Id memSpace = dataspace(count);
        checkStatus(H5Dwrite(dataset.get(), memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                             static_cast<const char*>(data) + first * rowBytes));
    }
    dataset.close();
}

// rows x channels float64 from a column-wise table, one slab of rows at a time.
void writeColumns(hid_t loc, const char* name, const std::vector<std::vector<double>>& columns,
                  std::size_t rows) {
    // Each column must hold at least `rows` values and there must be at least one column; neither
    // is checked here.
    const std::size_t nch = columns.size();
    Id dataset = createDataset(loc, name, H5T_IEEE_F64LE, {rows, nch}, Packing::Plain);
    const Id fileSpace(H5Dget_space(dataset.get()), H5Sclose);
    std::vector<double> slab;
    for (std::size_t first = 0; first < rows; first += kChunkRows) {
        const std::size_t n = std::min<std::size_t>(kChunkRows, rows - first);
        slab.resize(n * nch);
        // Turns columns into rows: with 3 channels, row 2 of channel 1 goes to slab[2 x 3 + 1] =
        // slab[7]. The slab's memory is reused from round to round.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < nch; ++c)
                slab[i * nch + c] = columns[c][first + i];
        // `first` and `n` count rows of the file, while the slab in memory starts at its own row
        // 0. That is why the memory space below is only n x nch.
        const std::array<hsize_t, 2> start{first, 0};
        const std::array<hsize_t, 2> count{n, nch};
        checkStatus(H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr,
                                        count.data(), nullptr));
        const Id memSpace = dataspace({n, nch});
        checkStatus(H5Dwrite(dataset.get(), H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(),
                             H5P_DEFAULT, slab.data()));
    }
    dataset.close();
}

void writeFigures(hid_t file, const BlockResult& block) {
    // One value per channel, in the order of the "channels" attribute. The names and their fields
    // are paired here and again in readFile; a name changed in one place makes the reader refuse
    // the record.
    Id group(H5Gcreate2(file, "summary", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    const std::pair<const char*, const std::vector<double>*> figures[] = {
        {"average", &block.averages},
        {"minimum", &block.mins},
        {"maximum", &block.maxes},
        {"standard_deviation", &block.stdevs},
        {"intermittency", &block.intermittency}};
    for (const auto& [name, values] : figures) {
        // Created without a chunked layout: a handful of figures is stored in one piece.
        const Id space = dataspace({values->size()});
        Id dataset(H5Dcreate2(group.get(), name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                              H5P_DEFAULT, H5P_DEFAULT),
                   H5Dclose);
        checkStatus(H5Dwrite(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                             values->data()));
        dataset.close();
    }
    group.close();
}

// The per-channel statistics of the group "analysis", by dataset name.
constexpr std::pair<const char*, double analysis::TurbulenceStatistics::*> kStatisticsFigures[] = {
    {"mean", &analysis::TurbulenceStatistics::mean},
    {"standard_deviation", &analysis::TurbulenceStatistics::stdev},
    {"turbulence_intensity", &analysis::TurbulenceStatistics::intensity},
    {"skewness", &analysis::TurbulenceStatistics::skewness},
    {"flatness", &analysis::TurbulenceStatistics::flatness},
    {"integral_time_scale_s", &analysis::TurbulenceStatistics::integralTimeScale},
    {"taylor_microscale_s", &analysis::TurbulenceStatistics::taylorMicroscale},
    {"independent_samples", &analysis::TurbulenceStatistics::independentSamples},
    {"standard_error_of_mean", &analysis::TurbulenceStatistics::standardErrorOfMean}};

// Columns of unequal length (or none, for a channel without the curve) padded with NaN to
// the longest, so that they make one rows x channels dataset.
std::vector<std::vector<double>> padded(std::vector<const std::vector<double>*> columns) {
    // With columns of 3, 2 and no values, `rows` becomes 3; the second gets one NaN at its end and
    // the third is three NaN. When all are missing the result has columns of length 0.
    std::size_t rows = 0;
    for (const std::vector<double>* c : columns)
        rows = std::max(rows, c ? c->size() : 0);
    std::vector<std::vector<double>> out;
    for (const std::vector<double>* c : columns) {
        // A copy, as the caller's figures must stay as they are.
        std::vector<double> v = c ? *c : std::vector<double>();
        v.resize(rows, std::numeric_limits<double>::quiet_NaN());
        out.push_back(std::move(v));
    }
    return out;
}

void writeDoubles(hid_t loc, const char* name, const std::vector<double>& values) {
    writeWhole(loc, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, {values.size()}, values.data(),
               Packing::Plain);
}

// The group "analysis": each channel's spectrum with its confidence band, statistics and
// autocorrelation; NaN where a channel's figure is undefined.
void writeAnalysis(hid_t file, const std::vector<analysis::ChannelAnalysis>& analysis) {
    Id group(H5Gcreate2(file, "analysis", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    const hid_t g = group.get();
    // One pointer per channel into `analysis`, which outlives them; nothing is copied until
    // padded. A null pointer stands for a channel whose spectrum is undefined.
    std::vector<const std::vector<double>*> density, lower, upper, rho;
    const std::vector<double>* frequency = nullptr;
    std::size_t segmentLength = 0, segments = 0;
    for (const analysis::ChannelAnalysis& a : analysis) {
        // The first channel with a defined spectrum gives the frequency axis and the segment
        // figures for the group, since the file holds one of each for all channels.
        const bool defined = a.spectrum.undefined.empty() && !a.spectrum.frequency.empty();
        if (defined && !frequency) {
            frequency = &a.spectrum.frequency;
            segmentLength = a.spectrum.segmentLength;
            segments = a.spectrum.segments;
        }
        density.push_back(defined ? &a.spectrum.density : nullptr);
        lower.push_back(defined ? &a.spectrum.lower : nullptr);
        upper.push_back(defined ? &a.spectrum.upper : nullptr);
        // Taken whether or not the spectrum is defined; an empty curve is padded like a missing
        // one.
        rho.push_back(&a.statistics.autocorrelation);
    }
    // Both stay 0 when no channel has a spectrum. They are written all the same, as readAnalysis
    // asks for them before it looks for "frequency".
    attrInt64(g, "segment_length", qint64(segmentLength));
    attrInt64(g, "segments", qint64(segments));
    const std::size_t nch = analysis.size();
    // Without a defined spectrum the four datasets are left out. The reader tests for "frequency"
    // and takes the other three for granted when it is there.
    if (frequency) {
        writeDoubles(g, "frequency", *frequency);
        writeColumns(g, "density", padded(density), frequency->size());
        writeColumns(g, "density_lower", padded(lower), frequency->size());
        writeColumns(g, "density_upper", padded(upper), frequency->size());
    }
    const std::vector<std::vector<double>> acf = padded(rho);
    // A dataset without rows could not be chunked, so it is left out when no channel has a curve.
    if (!acf.empty() && !acf.front().empty())
        writeColumns(g, "autocorrelation", acf, acf.front().size());
    // The same table drives readAnalysis, which demands a dataset for each entry. An entry added
    // to it therefore makes that reader refuse records written without it.
    for (const auto& [name, member] : kStatisticsFigures) {
        std::vector<double> values(nch);
        for (std::size_t k = 0; k < nch; ++k)
            values[k] = analysis[k].statistics.*member;
        writeDoubles(g, name, values);
    }
    group.close();
}

// The group "velocity": m/s per calibrated channel and the calibration each came from.
void writeVelocity(hid_t file, const RecordVelocity& v, std::size_t rows) {
    // The columns follow `channels`, which lists the calibrated channels and not all of the run:
    // with channels 1 to 4 and calibrations for 2 and 4, the table has two columns.
    Id group(H5Gcreate2(file, "velocity", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    const hid_t g = group.get();
    attrInt32s(g, "channels", v.channels);
    attrTexts(g, "calibrations", v.calibrations);
    attrDouble(g, "ambient_temperature_c", v.ambientC);
    attrText(g, "ambient_source", v.ambientSource);
    writeColumns(g, "velocity", v.columns, rows);
    writeDoubles(g, "outside_share", v.outsideShare);
    writeDoubles(g, "mean", v.mean);
    writeDoubles(g, "standard_deviation", v.stdev);
    writeDoubles(g, "turbulence_intensity", v.intensity);
    group.close();
}

// The velocities' scales, one value per velocity channel, each dataset with its units.
void writeVelocityScales(hid_t file, const std::vector<analysis::TurbulenceScales>& scales) {
    // Opens the group that writeVelocity made, so it has to run after it.
    Id group(H5Gopen2(file, "velocity", H5P_DEFAULT), H5Gclose);
    const hid_t g = group.get();
    using S = analysis::TurbulenceScales;
    // A dataset's name, its two texts and how to get its value from one channel's scales. The
    // lambdas capture nothing, so they convert to the plain function pointer.
    struct Figure {
        const char* name;
        const char* units;
        const char* longName;
        double (*value)(const S&);
    };
    static const Figure figures[] = {
        {"integral_length", "m", "integral length scale U T_int",
         [](const S& s) { return s.integralLength; }},
        {"taylor_microscale_time", "s", "Taylor time microscale",
         [](const S& s) { return s.taylorTime; }},
        {"taylor_microscale", "m", "Taylor microscale U lambda_t",
         [](const S& s) { return s.taylorLength; }},
        {"dissipation_isotropic", "m2 s-3", "dissipation rate 15 nu <(du/dx)^2>",
         [](const S& s) { return s.dissipationIsotropic; }},
        {"dissipation_spectral", "m2 s-3", "dissipation rate from the k^-5/3 fit, C = 0.53",
         [](const S& s) { return s.dissipationSpectral; }},
        {"inertial_range_low_wavenumber", "rad m-1", "lowest wavenumber of the k^-5/3 fit",
         [](const S& s) {
             // Without an inertial range there is no wavenumber to give, and NaN keeps the dataset
             // at one value per channel.
             return s.inertialRange ? s.inertialRange->lowWavenumber : std::nan("");
         }},
        {"inertial_range_high_wavenumber", "rad m-1", "highest wavenumber of the k^-5/3 fit",
         [](const S& s) {
             return s.inertialRange ? s.inertialRange->highWavenumber : std::nan("");
         }},
        {"kolmogorov_length", "m", "Kolmogorov length scale (nu^3/eps)^(1/4)",
         [](const S& s) { return s.kolmogorovLength; }},
        {"kolmogorov_time", "s", "Kolmogorov time scale (nu/eps)^(1/2)",
         [](const S& s) { return s.kolmogorovTime; }},
        {"kolmogorov_velocity", "m s-1", "Kolmogorov velocity scale (nu eps)^(1/4)",
         [](const S& s) { return s.kolmogorovVelocity; }},
        {"taylor_reynolds_number", "1", "Taylor-microscale Reynolds number",
         [](const S& s) { return s.taylorReynolds; }},
        {"kinematic_viscosity", "m2 s-1", "kinematic viscosity of the air (Sutherland)",
         [](const S& s) { return s.kinematicViscosity; }},
        {"air_pressure", "Pa", "air pressure for the viscosity",
         [](const S& s) { return s.pressurePa; }},
    };
    for (const Figure& f : figures) {
        std::vector<double> values;
        for (const S& s : scales)
            values.push_back(f.value(s));
        writeDoubles(g, f.name, values);
        // Opened again because writeDoubles has closed it. As the units are set here, describe
        // later finds them and leaves both texts alone.
        const Id dataset(H5Dopen2(g, f.name, H5P_DEFAULT), H5Dclose);
        attrText(dataset.get(), "units", QString::fromLatin1(f.units));
        attrText(dataset.get(), "long_name", QString::fromLatin1(f.longName));
    }
    // Whether the pressure was assumed, as 0 or 1 per channel in the order of the datasets.
    std::vector<int> assumed;
    for (const S& s : scales)
        assumed.push_back(s.pressureAssumed ? 1 : 0);
    attrInt32s(g, "air_pressure_assumed", assumed);
    attrDouble(g, "kolmogorov_constant", analysis::kKolmogorovConstant);
    group.close();
}

// The attribute names are the contract with readFile, which refuses a record that lacks one it
// does not treat as optional. `filtered` tells whether the dataset of that name was written;
// attributes and datasets do not share their names in HDF5.
void writeAttributes(hid_t file, const RecordContent& c, bool filtered) {
    attrInt32(file, "record_format", kFormat);
    attrText(file, "program_version", c.programVersion);
    attrText(file, "board_identification", c.boardIdentification);
    attrText(file, "port", c.port);
    attrInt32(file, "baud", c.baud);
    attrText(file, "start_time", isoText(c.startTime));
    attrText(file, "end_time", isoText(c.endTime));
    attrInt32s(file, "channels", c.channels);
    attrInt32(file, "rate_hz", c.sampRate);
    attrInt32(file, "duration_s", c.sampTime);
    attrInt64(file, "lines_expected", c.linesExpected);
    attrInt64(file, "lines_received", c.linesReceived);
    attrText(file, "end_reason", c.endReason);
    attrBool(file, "end_line_seen", c.endLineSeen);
    attrBool(file, "stop_requested", c.stopRequested);
    // An optional value that is not set leaves its attribute out, and readOptional turns the
    // absence back into nullopt. No number has to stand for "unknown".
    if (c.firstLineAtMs)
        attrInt64(file, "first_line_at_ms", *c.firstLineAtMs);
    if (c.lastLineAtMs)
        attrInt64(file, "last_line_at_ms", *c.lastLineAtMs);
    if (c.deliveredRateHz)
        attrDouble(file, "delivered_rate_hz", *c.deliveredRateHz);
    attrInt64(file, "skipped_lines", c.skippedLines);
    attrInt64(file, "ignored_lines", c.ignoredLines);
    attrInt64s(file, "first_skipped_lines", c.firstSkippedLines);
    attrDoubles(file, "calibration_factors", c.cals);
    attrDoubles(file, "zeros", c.zeros);
    attrBool(file, "zeros_subtracted", c.zerosSubtracted);
    attrBool(file, "synthetic_counts", c.syntheticCounts);
    if (c.zeroTime)
        attrText(file, "zero_time", isoText(*c.zeroTime));
    attrDoubles(file, "zero_spread", c.zeroSpread);
    attrBool(file, "filter_lowpass", c.lowpass);
    attrText(file, "filter_order_text", c.orderText);
    attrText(file, "filter_cut_text", c.cutText);
    if (c.cutHz)
        attrDouble(file, "filter_cut_hz", *c.cutHz);
    if (c.orderUsed)
        attrInt32(file, "filter_order", *c.orderUsed);
    attrBool(file, "filtered", filtered);
    attrInt32(file, "decimal_places", c.decimal);
    attrText(file, "comment", c.comment);
    // A text of variable length lies in the file's global heap and the attribute holds a reference
    // to it, so a long settings text does not meet the size limit of an attribute.
    attrText(file, "settings_text", c.settingsText);
    // Two lists of equal length, paired by position: digest 3 belongs to name 3.
    std::vector<QString> names, digests;
    for (const TextFileDigest& f : c.textFiles) {
        names.push_back(f.name);
        digests.push_back(f.sha256);
    }
    attrTexts(file, "text_file_names", names);
    attrTexts(file, "text_file_sha256", digests);
}

// Empty when the content can be written, else why not.
QString refusal(const RecordContent& c) {
    // Everything the writers take for granted is settled here, before a file is made. writeRows
    // and writeColumns go by `rows` and the number of channels alone, so a table that is too short
    // would be read past its end.
    const BlockResult* block = c.block.get();
    if (block == nullptr)
        return QStringLiteral("there is no block to record");
    if (block->isZero)
        return QStringLiteral("a zero run is not recorded");
    const std::size_t rows = block->raw.rows();
    if (!block->hasData || rows == 0)
        return QStringLiteral("the block holds no data rows");
    const std::size_t nch = c.channels.size();
    if (nch == 0)
        return QStringLiteral("no channels were acquired");
    // Compares the order as well as the numbers: column k is channels[k], and 1,2 against 2,1
    // would swap the channels' data.
    if (c.channels != block->actualChans)
        return QStringLiteral("the run lists %1 channels, the block holds %2 other ones")
            .arg(nch)
            .arg(block->actualChans.size());
    // Each column is measured on its own in addition to the table's row count, since writeColumns
    // reads `rows` values from each.
    const auto columnsFit = [&](const Table& table) {
        return table.rows() == rows && table.columns.size() == nch &&
               std::all_of(table.columns.begin(), table.columns.end(),
                           [&](const auto& column) { return column.size() == rows; });
    };
    if (!columnsFit(block->raw))
        return QStringLiteral("the block's scaled rows do not have %1 values each").arg(nch);
    if (block->filtered && !columnsFit(block->filt))
        return QStringLiteral("the block's filtered rows do not match its scaled rows");
    // The counts lie row by row in one list: 1000 rows of 3 channels make 3000.
    if (block->counts.size() != rows * nch)
        return QStringLiteral("the block holds %1 counts for %2 rows of %3 channels")
            .arg(block->counts.size())
            .arg(rows)
            .arg(nch);
    const auto perChannel = [&](const std::vector<double>& values) { return values.size() == nch; };
    if (!perChannel(c.cals))
        return QStringLiteral("%1 calibration factors for %2 channels").arg(c.cals.size()).arg(nch);
    // An empty list is allowed and means that there were no zeros; a list of another length could
    // not be matched to the channels. The same holds for the spreads below.
    if (!c.zeros.empty() && !perChannel(c.zeros))
        return QStringLiteral("%1 zeros for %2 channels").arg(c.zeros.size()).arg(nch);
    if (!c.zeroSpread.empty() && !perChannel(c.zeroSpread))
        return QStringLiteral("%1 zero spreads for %2 channels").arg(c.zeroSpread.size()).arg(nch);
    if (!perChannel(block->averages) || !perChannel(block->mins) || !perChannel(block->maxes) ||
        !perChannel(block->stdevs) || !perChannel(block->intermittency))
        return QStringLiteral("the block's summary figures are not one per channel");
    // Counted against the velocity's own channels, which may be fewer than the run's, but with the
    // rows of the block, as both share its time column.
    if (const auto& v = c.velocity) {
        const std::size_t n = v->channels.size();
        const bool fits =
            v->columns.size() == n && v->calibrations.size() == n && v->outsideShare.size() == n &&
            v->mean.size() == n && v->stdev.size() == n && v->intensity.size() == n &&
            std::all_of(v->columns.begin(), v->columns.end(),
                        [&](const std::vector<double>& column) { return column.size() == rows; });
        if (!fits)
            return QStringLiteral("the velocities are not one column of %1 rows per calibrated "
                                  "channel")
                .arg(rows);
    }
    return {};
}

// A name beside `path` that is not taken: "<path>.<8 hex digits>.tmp".
QString temporaryName(const QString& path) {
    // Beside the target, so that the later rename stays within one folder. The test for existence
    // saves a needless failure; what settles the name is the opening with NewOnly.
    for (;;) {
        // Eight digits with leading zeros: the number 0xa3f1 gives "<path>.0000a3f1.tmp".
        const QString name = QStringLiteral("%1.%2.tmp")
                                 .arg(path)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

// ---- the record as a dataset: dimension scales, units, the run's place in a campaign ----

// units and long_name of each dataset by its name (in any group); a dataset not named here
// gets units "1" and its name as long_name.
struct Described {
    const char* name;
    const char* units;
    const char* longName;
};
// Searched from the top by exact name. An empty unit means that no units attribute is written, as
// for labels and other texts.
constexpr Described kDescribed[] = {
    {"counts", "1", "converter counts as the board sent them"},
    {"time", "s", "time from the first line"},
    {"channel", "1", "board channel number"},
    {"scaled", "1", "scaled value: count x calibration factor - zero"},
    {"filtered", "1", "zero-phase Butterworth-filtered scaled value"},
    {"average", "1", "mean of the scaled values"},
    {"minimum", "1", "smallest scaled value"},
    {"maximum", "1", "largest scaled value"},
    {"standard_deviation", "1", "sample standard deviation"},
    {"intermittency", "1", "3 / flatness of the filtered values"},
    {"frequency", "Hz", "frequency of the spectrum"},
    {"lag", "s", "lag of the autocorrelation"},
    {"density", "Hz-1", "one-sided Welch power spectral density (scaled unit squared per Hz)"},
    {"density_lower", "Hz-1", "lower bound of the 95 % confidence interval of the density"},
    {"density_upper", "Hz-1", "upper bound of the 95 % confidence interval of the density"},
    {"autocorrelation", "1", "normalised autocorrelation"},
    {"mean", "1", "mean"},
    {"turbulence_intensity", "1", "turbulence intensity: standard deviation / |mean|"},
    {"skewness", "1", "skewness"},
    {"flatness", "1", "flatness"},
    {"integral_time_scale_s", "s", "integral time scale"},
    {"taylor_microscale_s", "s", "Taylor time microscale"},
    {"independent_samples", "1", "independent samples: record length / (2 x integral time scale)"},
    {"standard_error_of_mean", "1", "standard error of the mean"},
    {"velocity", "m s-1", "velocity from the hot-wire calibration"},
    {"outside_share", "1", "share of the samples outside the calibrated range"},
    {"run", "1", "run number"},
    {"point_label", "", "label of the plan point"},
    {"x", "mm", "probe position x"},
    {"y", "mm", "probe position y"},
    {"z", "mm", "probe position z"},
    {"converge_quantity", "", "quantity the point converges on"},
    {"converge_blocks", "1", "blocks of the point pooled up to this run"},
    {"converge_state", "", "convergence after this run"},
    {"pooled_mean", "1", "mean of the converge quantity over the point's blocks"},
    {"pooled_standard_deviation", "1", "standard deviation over the point's blocks"},
    {"pooled_integral_time_scale_s", "s", "integral time scale over the point's blocks"},
    {"pooled_standard_error", "1", "standard error of the pooled mean"},
    {"pooled_standard_error_percent", "%", "standard error of the pooled mean / |mean|"},
};

// Returns the units and puts the long name into *longName, or null when the name is not in the
// table. All pointers are to literals, so nobody frees them.
const char* unitsIn(const std::string& group, const std::string& name, const char** longName) {
    // These two names also occur in other groups, where they are figures of the scaled values with
    // unit "1". The group decides, so it is asked before the table.
    if (group == "velocity" && (name == "mean" || name == "standard_deviation")) {
        *longName = name == "mean" ? "mean velocity" : "standard deviation of the velocity";
        return "m s-1";
    }
    for (const Described& d : kDescribed)
        if (name == d.name) {
            *longName = d.longName;
            return d.units;
        }
    *longName = nullptr;
    return "1";
}

// The names are collected first and used once the iteration is over, so the callers can open and
// change the datasets without touching a group that is being walked. They come in alphabetical
// order.
std::vector<std::string> datasetsIn(hid_t group) {
    std::vector<std::string> names;
    const auto collect = [](hid_t g, const char* name, const H5L_info_t*, void* out) -> herr_t {
        H5O_info_t info;
        // Groups inside the group are passed over; at the root these are "summary", "analysis" and
        // "velocity", which writeConventions handles one by one.
        if (H5Oget_info_by_name2(g, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0 &&
            info.type == H5O_TYPE_DATASET)
            static_cast<std::vector<std::string>*>(out)->push_back(name);
        // Zero goes on to the next link.
        return 0;
    };
    checkStatus(H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, nullptr, collect, &names));
    return names;
}

// Writes a list of `size` values, which must not be 0, and marks it as a dimension scale. It comes
// back open, because attaching it to a table needs its identifier.
Id makeScale(hid_t group, const char* name, hid_t fileType, hid_t memType, std::size_t size,
             const void* data) {
    writeWhole(group, name, fileType, memType, {size}, data, Packing::Plain);
    Id scale(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
    checkStatus(H5DSset_scale(scale.get(), name));
    return scale;
}

// A group's own dimension scales: the channels of its columns, and what else it has.
struct Scales {
    // Borrowed, not owned: writeConventions keeps the dataset open until the last group is done.
    // The identifiers of type Id below belong to this group alone.
    hid_t time = H5I_INVALID_HID; // the root's, shared by every group
    std::size_t rows = 0;
    // An identifier left empty is invalid and is skipped when attaching; sizes of 0 match no
    // dataset, as those written here have at least one value per dimension.
    Id channel;
    std::size_t channels = 0;
    Id frequency, lag;
    std::size_t bins = 0, lags = 0;
};

// Goes over the datasets directly in `group`: texts for those that have none, then a scale for
// each dimension that can be told by name or length. The scales themselves must be made and marked
// before, or they would be treated as data.
void describe(hid_t group, const std::string& groupName, const Scales& s) {
    for (const std::string& name : datasetsIn(group)) {
        Id dataset(H5Dopen2(group, name.c_str(), H5P_DEFAULT), H5Dclose);
        const hid_t d = dataset.get();
        // Units already there were set by a writer that knew better, such as writeVelocityScales,
        // and stay with their long name.
        if (H5Aexists(d, "units") <= 0) {
            const char* longName = nullptr;
            const char* units = unitsIn(groupName, name, &longName);
            if (*units)
                attrText(d, "units", QString::fromUtf8(units));
            attrText(d, "long_name",
                     longName ? QString::fromUtf8(longName) : QString::fromStdString(name));
        }
        // Comes after the texts, so scales get units too. A dimension scale may not have scales
        // attached to itself.
        if (H5DSis_scale(d) > 0)
            continue;
        const Id space(H5Dget_space(d), H5Sclose);
        const int rank = H5Sget_simple_extent_ndims(space.get());
        // A scalar, such as a run coordinate, has no dimension to attach to.
        if (rank <= 0)
            continue;
        std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
        H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
        // An invalid scale means that this group has none of that kind; the dimension then stays
        // without one.
        const auto attach = [d](hid_t scale, unsigned index) {
            if (scale >= 0)
                checkStatus(H5DSattach_scale(d, scale, index));
        };
        // True for "density" and for its two bounds "density_lower" and "density_upper".
        const bool spectrum = name.rfind("density", 0) == 0;
        if (rank == 2) {
            // The name is asked before the length: a density with as many bins as the run has rows
            // still gets the frequency and not the time.
            if (spectrum && dims[0] == s.bins)
                attach(s.frequency.get(), 0);
            else if (name == "autocorrelation" && dims[0] == s.lags)
                attach(s.lag.get(), 0);
            else if (dims[0] == s.rows)
                attach(s.time, 0);
            // The second dimension is the channel in each of the tables. In the velocity group
            // `channels` counts the calibrated ones.
            if (dims[1] == s.channels)
                attach(s.channel.get(), 1);
        } else if (rank == 1 && dims[0] == s.channels) {
            // One figure per channel, such as summary/average: with 3 channels it has 3 values and
            // gets the channel scale.
            attach(s.channel.get(), 0);
        }
    }
}

// Apart from writeWhole because a scalar has no dimension and so cannot be chunked.
void writeScalar(hid_t loc, const char* name, hid_t fileType, hid_t memType, const void* data) {
    const Id space(H5Screate(H5S_SCALAR), H5Sclose);
    Id dataset(H5Dcreate2(loc, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
               H5Dclose);
    checkStatus(H5Dwrite(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data));
    dataset.close();
}

// Scalar datasets of the run's place in a campaign, named in the "coordinates" attribute of
// the block's tables: concatenated along "run", they become its coordinates.
QStringList writeCoordinates(hid_t file, const RecordContent& c) {
    // Collects the names that were really written; the attribute made from them must not name a
    // dataset the file does not have.
    QStringList names;
    bool whole = false;
    // The run becomes a number if its text is one: "12" gives 12, while "12a" gives no "run"
    // dataset. The text itself is kept as "run_number" either way.
    const qint64 run = c.runText.toLongLong(&whole);
    if (whole) {
        const std::int64_t v = run;
        writeScalar(file, "run", H5T_STD_I64LE, H5T_NATIVE_INT64, &v);
        names << "run";
    }
    if (const auto& p = c.planPoint) {
        const Id type = utf8StringType();
        const QByteArray label = p->label.toUtf8();
        // A text element is a char*, so its address is passed below; `label` keeps the characters
        // alive until then.
        const char* text = label.constData();
        writeScalar(file, "point_label", type.get(), type.get(), &text);
        names << "point_label";
        const std::pair<const char*, std::optional<double>> xyz[] = {
            {"x", p->x}, {"y", p->y}, {"z", p->z}};
        // A position that is not set is left out, not written as NaN, and is not named as a
        // coordinate.
        for (const auto& [name, value] : xyz)
            if (value) {
                writeScalar(file, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &*value);
                names << name;
            }
    }
    return names;
}

// The same place in the campaign as attributes, which can be read without opening a dataset. The
// plan's parts are left out for a run that was not made from a plan.
void writeCampaignAttributes(hid_t file, const RecordContent& c) {
    attrText(file, "Conventions", QStringLiteral("CF-1.8"));
    attrText(file, "run_number", c.runText);
    if (const auto& p = c.planPoint) {
        attrText(file, "plan_sha256", p->planSha256);
        attrText(file, "point_label", p->label);
        attrInt32(file, "point_index", p->index);
        attrInt32(file, "point_repeat", p->repeat);
        if (p->x)
            attrDouble(file, "position_x_mm", *p->x);
        if (p->y)
            attrDouble(file, "position_y_mm", *p->y);
        if (p->z)
            attrDouble(file, "position_z_mm", *p->z);
    }
}

// Makes the record a dataset netCDF readers (xarray with h5netcdf, netCDF-C) open as it is:
// dimension scales time, channel (in every group: the velocity group's are its own channels),
// frequency and lag attached to every table, units and long_name on every dataset, the
// run's coordinates and the campaign's attributes. After every other dataset is written.
void writeConventions(hid_t file, const RecordContent& c) {
    const BlockResult& block = *c.block;
    writeCampaignAttributes(file, c);
    // Before describe runs on the root, so that the new scalars get their units too.
    const QStringList coordinates = writeCoordinates(file, c);
    Scales root;
    Id time(H5Dopen2(file, "time", H5P_DEFAULT), H5Dclose);
    // "time" already exists as a plain dataset and is only marked. Were it not marked before
    // describe, it would count as data and get no role as an axis.
    checkStatus(H5DSset_scale(time.get(), "time"));
    root.time = time.get();
    root.rows = block.raw.rows();
    root.channels = c.channels.size();
    // The values are the board's channel numbers, not 0, 1, 2: a run of channels 2 and 5 has the
    // axis [2, 5].
    root.channel = makeScale(file, "channel", H5T_STD_I32LE, H5T_NATIVE_INT, c.channels.size(),
                             c.channels.data());
    describe(file, "", root);
    // Done for the tables with one row per sample. "filtered" is missing from an unfiltered run,
    // hence the look for the link first.
    if (!coordinates.isEmpty())
        for (const char* table : {"counts", "scaled", "filtered"})
            if (H5Lexists(file, table, H5P_DEFAULT) > 0) {
                const Id d(H5Dopen2(file, table, H5P_DEFAULT), H5Dclose);
                attrText(d.get(), "coordinates", coordinates.join(' '));
            }
    // Gives one group its channel axis and describes its datasets; does nothing when the group was
    // not written. `scales` is taken by value and owns what the caller put into it, such as the
    // frequency axis, until the group is done.
    const auto group = [&](const char* name, const std::vector<int>& channels, Scales scales) {
        if (H5Lexists(file, name, H5P_DEFAULT) <= 0)
            return;
        Id g(H5Gopen2(file, name, H5P_DEFAULT), H5Gclose);
        scales.time = root.time;
        scales.rows = root.rows;
        scales.channels = channels.size();
        // Each group gets a channel dataset of its own, so that the velocity group's shorter axis
        // does not clash with the run's.
        if (H5Lexists(g.get(), "channel", H5P_DEFAULT) <= 0)
            scales.channel = makeScale(g.get(), "channel", H5T_STD_I32LE, H5T_NATIVE_INT,
                                       channels.size(), channels.data());
        describe(g.get(), name, scales);
        g.close();
    };
    group("summary", c.channels, {});
    Scales analysis;
    if (H5Lexists(file, "analysis", H5P_DEFAULT) > 0) {
        Id g(H5Gopen2(file, "analysis", H5P_DEFAULT), H5Gclose);
        if (H5Lexists(g.get(), "frequency", H5P_DEFAULT) > 0) {
            // The frequency dataset becomes a scale where it is. It has one dimension, so a single
            // number takes its extent below.
            analysis.frequency = Id(H5Dopen2(g.get(), "frequency", H5P_DEFAULT), H5Dclose);
            checkStatus(H5DSset_scale(analysis.frequency.get(), "frequency"));
            const Id space(H5Dget_space(analysis.frequency.get()), H5Sclose);
            hsize_t bins = 0;
            H5Sget_simple_extent_dims(space.get(), &bins, nullptr);
            analysis.bins = bins;
        }
        if (H5Lexists(g.get(), "autocorrelation", H5P_DEFAULT) > 0) {
            const Id d(H5Dopen2(g.get(), "autocorrelation", H5P_DEFAULT), H5Dclose);
            const Id space(H5Dget_space(d.get()), H5Sclose);
            // Two entries, because writeColumns makes the autocorrelation lags x channels; the
            // first is the number of lags.
            std::array<hsize_t, 2> dims{};
            H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
            std::vector<double> lags(dims[0]);
            // Lag k in seconds is k samples at the run's rate: at 1000 Hz, lag 5 is 0.005 s. The
            // curves themselves carry no axis, so it is made here.
            for (std::size_t k = 0; k < lags.size(); ++k)
                lags[k] = double(k) / double(c.sampRate);
            analysis.lag = makeScale(g.get(), "lag", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, lags.size(),
                                     lags.data());
            analysis.lags = lags.size();
        }
    }
    // Moved, since the frequency and lag identifiers have one owner; `analysis` is not used after
    // this.
    group("analysis", c.channels, std::move(analysis));
    if (c.velocity)
        group("velocity", c.velocity->channels, {});
}

// ---- the campaign file ----

void writeStrings(hid_t f, const char* name, const std::vector<QString>& texts) {
    // One text per run. As in attrTexts, the byte arrays own the characters and the pointers are
    // taken when the list is complete.
    const Id type = utf8StringType();
    std::vector<QByteArray> bytes;
    std::vector<const char*> data;
    for (const QString& t : texts)
        bytes.push_back(t.toUtf8());
    for (const QByteArray& b : bytes)
        data.push_back(b.constData());
    writeWhole(f, name, type.get(), type.get(), {texts.size()}, data.data(), Packing::Plain);
}

// The pooled figures of the points that converge, per run; empty texts, 0 and NaN for a run
// whose point does not.
void writeConvergence(hid_t f, const std::vector<CampaignRun>& runs) {
    // Each list gets an entry for every run, converging or not, so that position r means the same
    // run in all datasets of the file.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<QString> quantity;
    std::vector<int> blocks, state;
    for (const CampaignRun& r : runs) {
        quantity.push_back(r.convergence ? r.convergence->quantity : QString());
        blocks.push_back(r.convergence ? r.convergence->blocks : 0);
        // The enumeration goes out as its number, which has to agree with the values and words of
        // the flags below.
        state.push_back(r.convergence ? int(r.convergence->state) : 0);
    }
    writeStrings(f, "converge_quantity", quantity);
    writeWhole(f, "converge_blocks", H5T_STD_I32LE, H5T_NATIVE_INT, {runs.size()}, blocks.data(),
               Packing::Plain);
    writeWhole(f, "converge_state", H5T_STD_I8LE, H5T_NATIVE_INT, {runs.size()}, state.data(),
               Packing::Plain);
    {
        // CF flags: what each value of the state means.
        const Id d(H5Dopen2(f, "converge_state", H5P_DEFAULT), H5Dclose);
        // Values and words are paired by position: 0 not_converging, 1 going_on, 2 converged, 3
        // max_reached. The values have the dataset's own type, a signed byte, as the CF convention
        // asks.
        const std::array<signed char, 4> values{0, 1, 2, 3};
        const Id space(H5Screate_simple(1, std::array<hsize_t, 1>{4}.data(), nullptr), H5Sclose);
        const Id a(
            H5Acreate2(d.get(), "flag_values", H5T_STD_I8LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
            H5Aclose);
        checkStatus(H5Awrite(a.get(), H5T_NATIVE_SCHAR, values.data()));
        attrText(d.get(), "flag_meanings",
                 QStringLiteral("not_converging going_on converged max_reached"));
    }
    // Dataset names with the member each is taken from; a run without convergence gives NaN in all
    // five.
    constexpr std::pair<const char*, double CampaignConvergence::*> kFigures[] = {
        {"pooled_mean", &CampaignConvergence::mean},
        {"pooled_standard_deviation", &CampaignConvergence::sd},
        {"pooled_integral_time_scale_s", &CampaignConvergence::integralTimeScale},
        {"pooled_standard_error", &CampaignConvergence::standardError},
        {"pooled_standard_error_percent", &CampaignConvergence::percent}};
    for (const auto& [name, member] : kFigures) {
        std::vector<double> v;
        for (const CampaignRun& r : runs)
            v.push_back(r.convergence ? (*r.convergence).*member : nan);
        writeDoubles(f, name, v);
    }
}

// The campaign in memory (file image), as netCDF readers open it: dimensions run and
// channel, the figures run x channel, the runs' labels and positions as coordinates.
QByteArray campaignImage(const CampaignFile& k) {
    // The core driver keeps the file in memory and grows it by 1 MB at a time. With `false`
    // nothing is stored on the disk, so the name "campaign" does not become a file.
    const Id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    checkStatus(H5Pset_fapl_core(access.get(), std::size_t(1) << 20, false));
    Id file(H5Fcreate("campaign", H5F_ACC_TRUNC, H5P_DEFAULT, access.get()), H5Fclose);
    const hid_t f = file.get();
    const std::size_t runs = k.runs.size(), nch = k.channels.size();
    attrText(f, "Conventions", QStringLiteral("CF-1.8"));
    attrText(f, "title", QStringLiteral("Korvane campaign"));
    attrText(f, "plan_sha256", k.planSha256);
    // The run axis holds numbers, so the texts are converted; one that is not a whole number
    // becomes 0.
    std::vector<std::int64_t> numbers(runs);
    for (std::size_t r = 0; r < runs; ++r)
        numbers[r] = k.runs[r].run.toLongLong();
    // The two axes are made first and stay open to the end, as each table is attached to them in
    // the last loop.
    Id run = makeScale(f, "run", H5T_STD_I64LE, H5T_NATIVE_INT64, runs, numbers.data());
    Id channel = makeScale(f, "channel", H5T_STD_I32LE, H5T_NATIVE_INT, nch, k.channels.data());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One value per run from an optional, NaN where it is not set, so the dataset has as many
    // values as there are runs.
    const auto perRun = [&](const char* name, auto value) {
        std::vector<double> v(runs);
        for (std::size_t r = 0; r < runs; ++r)
            v[r] = value(k.runs[r]).value_or(nan);
        writeDoubles(f, name, v);
    };
    perRun("x", [](const CampaignRun& r) { return r.x; });
    perRun("y", [](const CampaignRun& r) { return r.y; });
    perRun("z", [](const CampaignRun& r) { return r.z; });
    std::vector<QString> labels;
    std::vector<int> index, repeat;
    std::vector<std::int64_t> received, expected;
    for (const CampaignRun& r : k.runs) {
        labels.push_back(r.label);
        index.push_back(r.pointIndex);
        repeat.push_back(r.repeat);
        received.push_back(r.linesReceived);
        expected.push_back(r.linesExpected);
    }
    writeStrings(f, "point_label", labels);
    writeWhole(f, "point_index", H5T_STD_I32LE, H5T_NATIVE_INT, {runs}, index.data(),
               Packing::Plain);
    writeWhole(f, "point_repeat", H5T_STD_I32LE, H5T_NATIVE_INT, {runs}, repeat.data(),
               Packing::Plain);
    writeWhole(f, "lines_received", H5T_STD_I64LE, H5T_NATIVE_INT64, {runs}, received.data(),
               Packing::Plain);
    writeWhole(f, "lines_expected", H5T_STD_I64LE, H5T_NATIVE_INT64, {runs}, expected.data(),
               Packing::Plain);
    // The runs hold a list per channel; here it becomes a column per channel. The columns start as
    // NaN, so a run with fewer figures than channels keeps NaN for the rest, and surplus figures
    // are ignored.
    const auto table = [&](const char* name, std::vector<double> CampaignRun::*member) {
        std::vector<std::vector<double>> columns(nch, std::vector<double>(runs, nan));
        for (std::size_t r = 0; r < runs; ++r)
            for (std::size_t c = 0; c < nch && c < (k.runs[r].*member).size(); ++c)
                columns[c][r] = (k.runs[r].*member)[c];
        writeColumns(f, name, columns, runs);
    };
    table("mean", &CampaignRun::mean);
    table("standard_deviation", &CampaignRun::sd);
    table("turbulence_intensity", &CampaignRun::ti);
    // Left out completely when no run converges, rather than written as seven datasets of empty
    // values.
    if (std::any_of(k.runs.begin(), k.runs.end(),
                    [](const CampaignRun& r) { return r.convergence.has_value(); }))
        writeConvergence(f, k.runs);
    describe(f, "campaign", Scales{}); // units only: the dimensions are known here
    for (const std::string& name : datasetsIn(f)) {
        const Id d(H5Dopen2(f, name.c_str(), H5P_DEFAULT), H5Dclose);
        if (H5DSis_scale(d.get()) > 0)
            continue;
        // Apart from the two axes, which are skipped above, all datasets made here have one entry
        // per run in their first dimension.
        checkStatus(H5DSattach_scale(d.get(), run.get(), 0));
        const Id space(H5Dget_space(d.get()), H5Sclose);
        if (H5Sget_simple_extent_ndims(space.get()) == 2) {
            checkStatus(H5DSattach_scale(d.get(), channel.get(), 1));
            // The labels and positions belong to the run axis but are not the axis itself, so the
            // tables name them.
            attrText(d.get(), "coordinates", QStringLiteral("point_label x y z"));
        }
    }
    // The image is taken from what has been written out; data still in the library's caches would
    // be missing from it.
    checkStatus(H5Fflush(f, H5F_SCOPE_GLOBAL));
    // Called twice: without a buffer it returns the size, then it fills a buffer of exactly that
    // size. Another size the second time is a failure.
    const ssize_t size = H5Fget_file_image(f, nullptr, 0);
    if (size <= 0)
        throw Failure{hdf5Reason()};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (H5Fget_file_image(f, bytes.data(), std::size_t(size)) != size)
        throw Failure{hdf5Reason()};
    // The axes are closed before the file, since an open object can keep the library from really
    // closing it.
    run.close();
    channel.close();
    file.close();
    return bytes;
}

// The record's datasets and attributes, into the open file.
void writeContent(hid_t file, const RecordContent& c) {
    // Expects content that refusal has let through: `block` is not null and the tables agree in
    // rows and channels.
    const BlockResult& block = *c.block;
    const std::size_t rows = block.raw.rows();
    const std::size_t nch = c.channels.size();
    // The counts are the one table that is deflated. They are taken straight from the block, which
    // holds them row by row already.
    writeRows(file, "counts", H5T_STD_U16LE, H5T_NATIVE_UINT16, rows, nch, block.counts.data(),
              sizeof(std::uint16_t), Packing::Deflate);
    // Width 0 makes a dataset of one dimension, which a dimension scale for the rows has to be.
    writeRows(file, "time", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, rows, 0, block.raw.time.data(),
              sizeof(double), Packing::Plain);
    writeColumns(file, "scaled", block.raw.columns, rows);
    if (block.filtered)
        writeColumns(file, "filtered", block.filt.columns, rows);
    writeFigures(file, block);
    // refusal does not look at the analysis; one that does not fit the channels is left out and
    // the record is written without it.
    if (c.analysis && c.analysis->size() == nch)
        writeAnalysis(file, *c.analysis);
    // An empty list of channels would make a table of width 0, which cannot be chunked.
    if (c.velocity && !c.velocity->channels.empty())
        writeVelocity(file, *c.velocity, rows);
    // The scales go into the velocity group, so they need the same conditions as that group and
    // one entry per velocity channel.
    if (c.velocity && !c.velocity->channels.empty() &&
        c.velocityScales.size() == c.velocity->channels.size())
        writeVelocityScales(file, c.velocityScales);
    writeAttributes(file, c, block.filtered);
    // Last, because it goes over the datasets that exist by then; one written after it would have
    // no units and no axes.
    writeConventions(file, c);
}

// Closes whatever of the file is still open, the file last: with its writes abandoned,
// none of these closes can fail and leave an identifier dangling.
void closeAbandoned(Id& file) {
    const hid_t f = file.get();
    // Before the first close: a close can write what is still cached, and on a full disk that
    // would fail again.
    record_driver::abandon(f);
    // Everything but the file itself. The local flag limits the list to objects opened through
    // this identifier.
    constexpr unsigned kinds =
        H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_DATATYPE | H5F_OBJ_ATTR | H5F_OBJ_LOCAL;
    const ssize_t count = H5Fget_obj_count(f, kinds);
    if (count > 0) {
        // The number first, then the list into an array of that size. `listed` and not `count`
        // bounds the loop, as it is what was really filled in.
        std::vector<hid_t> ids(static_cast<std::size_t>(count));
        const ssize_t listed = H5Fget_obj_ids(f, kinds, ids.size(), ids.data());
        for (ssize_t k = 0; k < listed; ++k) {
            const hid_t id = ids[std::size_t(k)];
            // The close function depends on the kind of object. Results are ignored: the file is
            // given up, and a failure here would hide the one that led to it.
            switch (H5Iget_type(id)) {
            case H5I_DATASET:
                H5Dclose(id);
                break;
            case H5I_GROUP:
                H5Gclose(id);
                break;
            case H5I_DATATYPE:
                H5Tclose(id);
                break;
            case H5I_ATTR:
                H5Aclose(id);
                break;
            default:
                break;
            }
        }
    }
    // Assigning an empty Id closes the file through reset, which reports nothing and so cannot
    // throw from within a handler.
    file = Id();
    H5Eclear2(H5E_DEFAULT);
}

// Writes the record into `temporary` (an empty file of ours) through the record's own file
// driver, as it is built: the tables a slab of rows at a time, never a whole copy.
void writeRecordFile(const QString& temporary, const RecordContent& c) {
    // Declared before `file`, so it is destroyed after it: the driver may write to it until the
    // file is closed.
    QString refused; // the system's words for a write the disk refused; outlives the file
    const Id access(record_driver::fileAccess(), H5Pclose);
    // The file exists already and is empty, made by writeRunRecord to secure the name, so it is
    // opened for truncation and not as a new one.
    Id file(H5Fcreate(nativePath(temporary).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, access.get()),
            H5Fclose);
    record_driver::watch(file.get(), &refused);
    try {
        writeContent(file.get(), c);
        // Brings out what the library still holds while a refused write is an error. After
        // `closing` it would be noted in `refused` alone.
        checkStatus(H5Fflush(file.get(), H5F_SCOPE_GLOBAL));
        // Everything is written; should the close still write and be refused, it says so
        // here rather than failing.
        record_driver::closing(file.get());
        file.close();
    } catch (const Failure& failure) {
        // The failure's text was taken when it was thrown, so clearing the library's error stack
        // in here does not lose it.
        closeAbandoned(file);
        // The disk's own words are preferred: the library's describe what the refused write led to
        // inside it.
        throw Failure{refused.isEmpty() ? failure.reason : refused};
    } catch (...) {
        // Other exceptions too, such as a lack of memory while a slab is built: the file must not
        // be left to an ordinary close with writes pending.
        closeAbandoned(file);
        throw;
    }
    // A write refused during the close did not throw, so it is looked for here; without this an
    // incomplete file would be renamed into place.
    if (!refused.isEmpty())
        throw Failure{refused};
}

// In the local encoding, as strerror gives it.
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file's bytes on the disk itself before it is renamed into place.
void syncFile(const QString& path) {
    // Opening read-write does not truncate, so the record stays as it is.
    QFile file(path);
    // Read-write: Windows commits only a handle that may write.
    if (!file.open(QIODevice::ReadWrite))
        throw Failure{file.errorString()};
#ifdef Q_OS_WIN
    if (::_commit(file.handle()) != 0)
        throw Failure{systemError(errno)};
#else
    // Without it a power cut after the rename could leave the record's name on a file whose data
    // never reached the disk.
    if (::fsync(file.handle()) != 0)
        throw Failure{systemError(errno)};
#endif
}

// About the bytes the record takes on the disk, rather more than less: its tables as they
// are (deflate taken to gain nothing on the counts), its texts, and room for the file's own
// structure (object headers, chunk indexes, attributes).
qint64 recordBytes(const RecordContent& c) {
    // For 1000 rows, 4 channels and a filtered table: counts 8000 and time 8000 bytes, 8 columns
    // of doubles 64000, together 80000; with 1/32 (2500) and 64 KB on top the estimate is 148036
    // bytes.
    const BlockResult& block = *c.block;
    const qint64 rows = qint64(block.raw.rows());
    const qint64 nch = qint64(c.channels.size());
    qint64 bytes = rows * nch * qint64(sizeof(std::uint16_t)) + rows * qint64(sizeof(double));
    // The scaled table, and the filtered one when there is one.
    qint64 doubleColumns = nch * (block.filtered ? 2 : 1);
    if (c.velocity) {
        doubleColumns += qint64(c.velocity->channels.size());
        for (const QString& text : c.velocity->calibrations)
            bytes += text.size() * 3;
    }
    bytes += rows * doubleColumns * qint64(sizeof(double));
    // Frequency, density and its two bounds make the 4. The frequency is stored once but counted
    // per channel, which errs on the large side.
    if (c.analysis)
        for (const analysis::ChannelAnalysis& a : *c.analysis)
            bytes += qint64(sizeof(double)) *
                     qint64(4 * a.spectrum.frequency.size() + a.statistics.autocorrelation.size());
    for (const QString* text : {&c.settingsText, &c.comment, &c.boardIdentification, &c.endReason})
        bytes += text->size() * 3; // UTF-8 takes at most three bytes for a UTF-16 unit
    return bytes + bytes / 32 + (qint64(64) << 10);
}

QString megabytes(qint64 bytes) {
    // A megabyte is 2^20 bytes here: 1572864 bytes read "1.5 MB".
    return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / double(1 << 20), 'f', 1));
}

// Why the record does not fit on the disk of its folder, in the system's words first as a
// full disk would give them; empty when it fits or the disk cannot tell.
QString roomProblem(const QString& path, qint64 bytes) {
    // The folder is asked for, since the record itself does not exist yet.
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    if (!disk.isValid() || !disk.isReady())
        return {};
    const qint64 free = disk.bytesAvailable();
    // A negative number means that the free space is not known. Then the write is tried, and a
    // full disk still shows as a refused write.
    if (free < 0 || free >= bytes)
        return {};
    return QStringLiteral("%1: the disk has %2 free, and the record needs about %3")
        .arg(systemError(ENOSPC), megabytes(free), megabytes(bytes));
}

// ---- reading ----

std::vector<hsize_t> dimsOf(hid_t object, bool isAttribute) {
    // For a dataset or an attribute, told by `isAttribute`. A scalar gives an empty list, which
    // checkedElements counts as one value.
    const Id space(isAttribute ? H5Aget_space(object) : H5Dget_space(object), H5Sclose);
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0)
        throw Failure{hdf5Reason()};
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (rank > 0)
        checkStatus(H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr));
    return dims;
}

// What a record being read may claim. A file's dimensions are outside input: a flipped byte
// can claim 10^18 rows. Its datasets are deflated, and deflate packs at most about 1032
// bytes into one, so no dataset holds more than that many times the file's bytes; an
// attribute is stored whole in the file. Set for each read under the library's mutex.
struct ReadLimits {
    // 0 until readRunRecord sets it from the file's size.
    std::uint64_t fileBytes = 0;
    static constexpr std::uint64_t kDeflateRatio = 1100;
    // Far beyond an hour's 16-channel block at the board's fastest rate.
    static constexpr std::uint64_t kCeilingBytes = std::uint64_t(16) << 30;
};
ReadLimits readLimits;

// The number of elements of `dims` when `elementBytes` each fit what the file can hold;
// otherwise the read is refused before anything is allocated.
std::size_t checkedElements(const std::vector<hsize_t>& dims, std::size_t elementBytes,
                            const char* name, bool compressed) {
    // The smaller of the ceiling and what the file could hold, with 4096 bytes to spare for small
    // files. A compressed dataset in a file of 1000 bytes has room for 1000 x 1100 + 4096 =
    // 1104096 bytes, that is 552048 counts.
    const std::uint64_t room =
        std::min(ReadLimits::kCeilingBytes,
                 readLimits.fileBytes * (compressed ? ReadLimits::kDeflateRatio : 1) + 4096);
    std::uint64_t n = 1;
    for (const hsize_t d : dims) {
        // Divides rather than multiplies, so a claimed size cannot wrap round to a small one. For
        // 10^18 rows of counts in that file, 1104096 / 2 / 10^18 is 0, and n = 1 is already too
        // many. A dimension of 0 is not divided by and makes the product 0.
        if (d != 0 && n > room / elementBytes / d)
            throw Failure{QStringLiteral("its \"%1\" claims more values than a file of %2 "
                                         "bytes can hold")
                              .arg(QString::fromUtf8(name))
                              .arg(readLimits.fileBytes)};
        n *= d;
    }
    if (n * elementBytes > room)
        throw Failure{QStringLiteral("its \"%1\" claims more values than a file of %2 bytes "
                                     "can hold")
                          .arg(QString::fromUtf8(name))
                          .arg(readLimits.fileBytes)};
    return static_cast<std::size_t>(n);
}

// Whether `loc` has a link `name`, which must then be a plain (hard) link: a soft or
// external link could lead out of the file (to a FIFO, a device, another file) or in a loop.
bool hasLink(hid_t loc, const char* name) {
    // Also false when the library cannot tell, so the caller treats the name as missing.
    if (H5Lexists(loc, name, H5P_DEFAULT) <= 0)
        return false;
    H5L_info_t info{};
    // Looks at the link itself without following it. It has to come before the open, which would
    // follow a soft or external link.
    checkStatus(H5Lget_info(loc, name, &info, H5P_DEFAULT));
    if (info.type != H5L_TYPE_HARD)
        throw Failure{QStringLiteral("its \"%1\" is a link to elsewhere, which a run record "
                                     "never holds")
                          .arg(QString::fromUtf8(name))};
    return true;
}

// The check for a plain link is built in, so groups of a record being read are to be opened
// through this.
Id openGroup(hid_t loc, const char* name) {
    if (!hasLink(loc, name))
        throw Failure{QStringLiteral("it has no group \"%1\"").arg(QString::fromUtf8(name))};
    return Id(H5Gopen2(loc, name, H5P_DEFAULT), H5Gclose);
}

template <typename T>
std::vector<T> readDataset(hid_t loc, const char* name, hid_t memType,
                           std::vector<hsize_t>* dimsOut = nullptr) {
    if (!hasLink(loc, name))
        throw Failure{QStringLiteral("it has no dataset \"%1\"").arg(QString::fromUtf8(name))};
    const Id dataset(H5Dopen2(loc, name, H5P_DEFAULT), H5Dclose);
    // The dimensions are asked for and checked before the vector is made: its size comes from the
    // file and nothing else limits it.
    const std::vector<hsize_t> dims = dimsOf(dataset.get(), false);
    std::vector<T> values(checkedElements(dims, sizeof(T), name, true));
    // `memType` must describe T, as the library writes elements of that type into the vector. It
    // converts from the type in the file. An empty dataset is not read, its pointer may be null.
    if (!values.empty())
        checkStatus(H5Dread(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()));
    if (dimsOut)
        *dimsOut = dims;
    return values;
}

bool hasAttribute(hid_t loc, const char* name) {
    return H5Aexists(loc, name) > 0;
}

// For the attributes a record must have. Its absence is a failure with the attribute's name and
// not a default value, so a damaged record is not read as one with zeros in it.
Id openAttribute(hid_t loc, const char* name) {
    if (!hasAttribute(loc, name))
        throw Failure{QStringLiteral("it has no attribute \"%1\"").arg(QString::fromUtf8(name))};
    return Id(H5Aopen(loc, name, H5P_DEFAULT), H5Aclose);
}

template <typename T> std::vector<T> readNumbers(hid_t loc, const char* name, hid_t memType) {
    const Id attribute = openAttribute(loc, name);
    // Not compressed: an attribute's values lie in the file as they are, so the file's own size is
    // the bound.
    std::vector<T> values(checkedElements(dimsOf(attribute.get(), true), sizeof(T), name, false));
    if (!values.empty())
        checkStatus(H5Aread(attribute.get(), memType, values.data()));
    return values;
}

template <typename T> T readNumber(hid_t loc, const char* name, hid_t memType) {
    const std::vector<T> values = readNumbers<T>(loc, name, memType);
    // Takes a scalar and also a list of one value; both have one element.
    if (values.size() != 1)
        throw Failure{QStringLiteral("its attribute \"%1\" is not one value").arg(name)};
    return values[0];
}

// Missing gives nullopt, but an attribute that is there and malformed is still a failure.
template <typename T> std::optional<T> readOptional(hid_t loc, const char* name, hid_t memType) {
    if (!hasAttribute(loc, name))
        return std::nullopt;
    return readNumber<T>(loc, name, memType);
}

std::vector<QString> readTexts(hid_t loc, const char* name) {
    const Id attribute = openAttribute(loc, name);
    const Id type = utf8StringType();
    // The library puts a pointer to a text of its own making into each element, so they start as
    // null.
    std::vector<char*> data(checkedElements(dimsOf(attribute.get(), true), 1, name, false),
                            nullptr);
    std::vector<QString> texts;
    if (data.empty())
        return texts;
    checkStatus(H5Aread(attribute.get(), type.get(), data.data()));
    for (char* text : data) {
        // A null pointer is read as an empty text.
        texts.push_back(QString::fromUtf8(text ? text : ""));
        // The library allocated the text, so the library has to free it; its allocator need not be
        // the program's, on Windows in particular.
        H5free_memory(text);
    }
    return texts;
}

QString readText(hid_t loc, const char* name) {
    const std::vector<QString> texts = readTexts(loc, name);
    if (texts.size() != 1)
        throw Failure{QStringLiteral("its attribute \"%1\" is not one text").arg(name)};
    return texts[0];
}

bool readBool(hid_t loc, const char* name) {
    return readNumber<std::int8_t>(loc, name, H5T_NATIVE_INT8) != 0;
}

// Takes the offset from the text. An empty or unreadable text gives an invalid time and not a
// failure.
QDateTime readTime(hid_t loc, const char* name) {
    return QDateTime::fromString(readText(loc, name), Qt::ISODateWithMs);
}

// Column-wise table of a rows x channels dataset.
std::vector<std::vector<double>> readColumns(hid_t file, const char* name, std::size_t rows,
                                             std::size_t nch) {
    std::vector<hsize_t> dims;
    const std::vector<double> values = readDataset<double>(file, name, H5T_NATIVE_DOUBLE, &dims);
    // Rows and channels come from what was read before, so a table that disagrees with the counts
    // is refused here and the loop below can trust its indexes.
    if (dims != std::vector<hsize_t>{rows, nch})
        throw Failure{
            QStringLiteral("its dataset \"%1\" is not %2 x %3").arg(name).arg(rows).arg(nch)};
    std::vector<std::vector<double>> columns(nch);
    for (auto& column : columns)
        column.resize(rows);
    // The reverse of writeColumns: with 3 channels, values[7] is row 2 of channel 1. Both copies
    // exist until the function returns, so a table needs twice its size in memory.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < nch; ++c)
            columns[c][i] = values[i * nch + c];
    return columns;
}

// The group "analysis" back into one entry per channel (the curves without their padding
// where a channel's were shorter are kept padded; NaN marks what was undefined).
std::shared_ptr<const std::vector<analysis::ChannelAnalysis>> readAnalysis(hid_t file,
                                                                           std::size_t nch) {
    const Id group = openGroup(file, "analysis");
    const hid_t g = group.get();
    // One entry per channel from the start; the parts below fill them in, and what the file does
    // not have keeps its default.
    auto out = std::make_shared<std::vector<analysis::ChannelAnalysis>>(nch);
    const std::size_t segmentLength =
        std::size_t(readNumber<std::int64_t>(g, "segment_length", H5T_NATIVE_INT64));
    const std::size_t segments =
        std::size_t(readNumber<std::int64_t>(g, "segments", H5T_NATIVE_INT64));
    // Its presence stands for the spectra as a whole. When it is missing, no channel had one.
    if (hasLink(g, "frequency")) {
        const std::vector<double> frequency =
            readDataset<double>(g, "frequency", H5T_NATIVE_DOUBLE);
        const auto density = readColumns(g, "density", frequency.size(), nch);
        const auto lower = readColumns(g, "density_lower", frequency.size(), nch);
        const auto upper = readColumns(g, "density_upper", frequency.size(), nch);
        for (std::size_t k = 0; k < nch; ++k) {
            analysis::Spectrum& s = (*out)[k].spectrum;
            s.segmentLength = segmentLength;
            s.segments = segments;
            // Each channel gets a copy of the shared axis, also one whose density is NaN
            // throughout.
            s.frequency = frequency;
            s.density = density[k];
            s.lower = lower[k];
            s.upper = upper[k];
        }
    }
    if (hasLink(g, "autocorrelation")) {
        const Id dataset(H5Dopen2(g, "autocorrelation", H5P_DEFAULT), H5Dclose);
        const std::vector<hsize_t> dims = dimsOf(dataset.get(), false);
        // Must hold before dims[0] is used: a scalar has no dimensions at all.
        if (dims.size() != 2)
            throw Failure{QStringLiteral("its autocorrelation is not lags x channels")};
        const auto rho = readColumns(g, "autocorrelation", std::size_t(dims[0]), nch);
        for (std::size_t k = 0; k < nch; ++k)
            (*out)[k].statistics.autocorrelation = rho[k];
    }
    // Goes by the writer's own table, so names and members agree on both sides.
    for (const auto& [name, member] : kStatisticsFigures) {
        const std::vector<double> values = readDataset<double>(g, name, H5T_NATIVE_DOUBLE);
        if (values.size() != nch)
            throw Failure{
                QStringLiteral("its analysis \"%1\" is not one value per channel").arg(name)};
        for (std::size_t k = 0; k < nch; ++k)
            (*out)[k].statistics.*member = values[k];
    }
    return out;
}

RecordRead readFile(const QString& path) {
    // Read-only and with the library's default driver; the record's own driver is for writing.
    const Id file(H5Fopen(nativePath(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    const hid_t f = file.get();
    // Asked first, so that some other HDF5 file is named as such and not by the first attribute it
    // happens to lack.
    if (!hasAttribute(f, "record_format"))
        throw Failure{QStringLiteral("it is not a run record")};
    RecordRead read;
    read.format = readNumber<int>(f, "record_format", H5T_NATIVE_INT);
    // The attributes and datasets below are those of this one format, so nothing more is read of
    // another.
    if (read.format != kFormat)
        throw Failure{QStringLiteral("its format %1 is not known").arg(read.format)};

    RecordContent& c = read.content;
    // The attributes are read in the order writeAttributes has them, which makes the two lists
    // easy to compare. A failure at any point drops all that was read, as `read` is returned at
    // the end alone.
    c.programVersion = readText(f, "program_version");
    c.boardIdentification = readText(f, "board_identification");
    c.port = readText(f, "port");
    c.baud = readNumber<int>(f, "baud", H5T_NATIVE_INT);
    c.startTime = readTime(f, "start_time");
    c.endTime = readTime(f, "end_time");
    c.channels = readNumbers<int>(f, "channels", H5T_NATIVE_INT);
    c.sampRate = readNumber<int>(f, "rate_hz", H5T_NATIVE_INT);
    c.sampTime = readNumber<int>(f, "duration_s", H5T_NATIVE_INT);
    c.linesExpected = readNumber<std::int64_t>(f, "lines_expected", H5T_NATIVE_INT64);
    c.linesReceived = readNumber<std::int64_t>(f, "lines_received", H5T_NATIVE_INT64);
    c.endReason = readText(f, "end_reason");
    c.endLineSeen = readBool(f, "end_line_seen");
    c.stopRequested = readBool(f, "stop_requested");
    // Absent when the run did not have the value, see writeAttributes.
    c.firstLineAtMs = readOptional<std::int64_t>(f, "first_line_at_ms", H5T_NATIVE_INT64);
    c.lastLineAtMs = readOptional<std::int64_t>(f, "last_line_at_ms", H5T_NATIVE_INT64);
    c.deliveredRateHz = readOptional<double>(f, "delivered_rate_hz", H5T_NATIVE_DOUBLE);
    c.skippedLines = readNumber<std::int64_t>(f, "skipped_lines", H5T_NATIVE_INT64);
    c.ignoredLines = readNumber<std::int64_t>(f, "ignored_lines", H5T_NATIVE_INT64);
    // Copied one by one for the same reason as in attrInt64s: the two integer types need not be
    // the same.
    for (const std::int64_t line :
         readNumbers<std::int64_t>(f, "first_skipped_lines", H5T_NATIVE_INT64))
        c.firstSkippedLines.push_back(line);
    c.cals = readNumbers<double>(f, "calibration_factors", H5T_NATIVE_DOUBLE);
    c.zeros = readNumbers<double>(f, "zeros", H5T_NATIVE_DOUBLE);
    c.zerosSubtracted = readBool(f, "zeros_subtracted");
    c.syntheticCounts = readBool(f, "synthetic_counts");
    if (hasAttribute(f, "zero_time"))
        c.zeroTime = readTime(f, "zero_time");
    c.zeroSpread = readNumbers<double>(f, "zero_spread", H5T_NATIVE_DOUBLE);
    c.lowpass = readBool(f, "filter_lowpass");
    c.orderText = readText(f, "filter_order_text");
    c.cutText = readText(f, "filter_cut_text");
    c.cutHz = readOptional<double>(f, "filter_cut_hz", H5T_NATIVE_DOUBLE);
    c.orderUsed = readOptional<int>(f, "filter_order", H5T_NATIVE_INT);
    c.decimal = readNumber<int>(f, "decimal_places", H5T_NATIVE_INT);
    c.comment = readText(f, "comment");
    c.settingsText = readText(f, "settings_text");
    const std::vector<QString> names = readTexts(f, "text_file_names");
    const std::vector<QString> digests = readTexts(f, "text_file_sha256");
    // Checked before they are paired by index, or the loop could read past the end of the shorter
    // list.
    if (names.size() != digests.size())
        throw Failure{QStringLiteral("its text file names and digests do not pair up")};
    for (std::size_t i = 0; i < names.size(); ++i)
        c.textFiles.push_back({names[i], digests[i]});

    // Built apart and put into the content when it is complete, since the content shares its
    // block.
    auto block = std::make_shared<BlockResult>();
    block->actualChans = c.channels;
    std::vector<hsize_t> dims;
    // The counts come first because their dimensions give the number of rows that the other tables
    // are held to.
    block->counts = readDataset<std::uint16_t>(f, "counts", H5T_NATIVE_UINT16, &dims);
    const std::size_t nch = c.channels.size();
    // The order matters: dims[1] exists only when there are two dimensions.
    if (dims.size() != 2 || dims[1] != nch)
        throw Failure{QStringLiteral("its counts are not one column per channel")};
    const std::size_t rows = dims[0];
    block->raw.time = readDataset<double>(f, "time", H5T_NATIVE_DOUBLE, &dims);
    if (dims != std::vector<hsize_t>{rows})
        throw Failure{QStringLiteral("its time column is not one value per row")};
    block->raw.columns = readColumns(f, "scaled", rows, nch);
    // The attribute, not the presence of the dataset, decides: a record that says it is filtered
    // but lacks the table is refused.
    block->filtered = readBool(f, "filtered");
    if (block->filtered) {
        // The filtered table has no time dataset of its own; its rows are the same samples.
        block->filt.time = block->raw.time;
        block->filt.columns = readColumns(f, "filtered", rows, nch);
    }
    // The same pairs of name and field as in writeFigures.
    const Id summary = openGroup(f, "summary");
    const std::pair<const char*, std::vector<double>*> figures[] = {
        {"average", &block->averages},
        {"minimum", &block->mins},
        {"maximum", &block->maxes},
        {"standard_deviation", &block->stdevs},
        {"intermittency", &block->intermittency}};
    for (const auto& [name, values] : figures) {
        *values = readDataset<double>(summary.get(), name, H5T_NATIVE_DOUBLE);
        if (values->size() != nch)
            throw Failure{
                QStringLiteral("its summary \"%1\" is not one value per channel").arg(name)};
    }
    // Set from the data and not stored in the file.
    block->hasData = rows > 0;
    c.block = std::move(block);
    // Both groups are optional. hasLink still refuses a link that leads elsewhere, so such a
    // record fails and is not read as one without the group.
    if (hasLink(f, "analysis"))
        c.analysis = readAnalysis(f, nch);
    if (hasLink(f, "velocity")) {
        const Id group = openGroup(f, "velocity");
        const hid_t g = group.get();
        RecordVelocity v;
        v.channels = readNumbers<int>(g, "channels", H5T_NATIVE_INT);
        v.calibrations = readTexts(g, "calibrations");
        v.ambientC = readNumber<double>(g, "ambient_temperature_c", H5T_NATIVE_DOUBLE);
        v.ambientSource = readText(g, "ambient_source");
        // The velocity's own number of channels; its rows are those of the block, which
        // readColumns checks.
        const std::size_t n = v.channels.size();
        v.columns = readColumns(g, "velocity", rows, n);
        const std::pair<const char*, std::vector<double>*> perChannel[] = {
            {"outside_share", &v.outsideShare},
            {"mean", &v.mean},
            {"standard_deviation", &v.stdev},
            {"turbulence_intensity", &v.intensity}};
        for (const auto& [name, values] : perChannel) {
            *values = readDataset<double>(g, name, H5T_NATIVE_DOUBLE);
            if (values->size() != n)
                throw Failure{
                    QStringLiteral("its velocity \"%1\" is not one value per channel").arg(name)};
        }
        if (v.calibrations.size() != n)
            throw Failure{QStringLiteral("its velocities do not have one calibration each")};
        c.velocity = std::move(v);
    }
    return read;
}

// For the program's log line, hence the newline at its end; readRunRecord's message has none.
QString failureMessage(const QString& path, const QString& reason) {
    return QStringLiteral("Could not write the run record: %1: %2\n").arg(path, reason);
}

} // namespace

// Checks the content, writes it under a temporary name, brings it to the disk and then renames it,
// so `path` is either absent or a whole record. A Failure on the way becomes the outcome's
// message, with `ok` left as it was.
RecordOutcome writeRunRecord(const QString& path, const RecordContent& content) {
    RecordOutcome outcome;
    outcome.path = path;
    if (const QString why = refusal(content); !why.isEmpty()) {
        outcome.message = failureMessage(path, why);
        return outcome;
    }
    const QString temporary = temporaryName(path);
    // True while a temporary file of ours exists. It guards the removal below, so a file that
    // another program made under that name is not deleted.
    bool created = false;
    try {
        {
            // NewOnly: a name taken in the meantime is not overwritten.
            QFile file(temporary);
            // Makes the empty file and closes it at the end of the block, before HDF5 opens it by
            // name; on Windows two open handles could get in each other's way.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw Failure{file.errorString()};
            created = true;
        }
        // After the file is made: a folder that takes no file says so in its own words.
        if (const QString why = roomProblem(path, recordBytes(content)); !why.isEmpty())
            throw Failure{why};
        {
            // Held for the library's part only; syncing and renaming can take long and do not use
            // HDF5.
            const std::lock_guard lock(hdf5Mutex());
            // Stops the library from printing its error stack to standard error; the reason goes
            // into the message instead. The setting is global, so it is made under the mutex.
            H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
            try {
                writeRecordFile(temporary, content);
            } catch (const Failure&) {
                H5Eclear2(H5E_DEFAULT);
                throw;
            }
        }
        // Before the rename: once the record has its final name, its content must be on the disk.
        syncFile(temporary);
        // Never over an existing file, not even one that appeared while this one was written.
        if (QString error; !storage::renameNoReplace(temporary, path, &error))
            throw Failure{error};
        // The temporary name is gone with the rename, so there is nothing left to remove.
        created = false;
        // The rename changed the folder, which has to reach the disk as well for the new name to
        // last.
        storage::syncFolder(QFileInfo(path).absolutePath());
    } catch (const Failure& failure) {
        if (created)
            QFile::remove(temporary);
        outcome.message = failureMessage(path, failure.reason);
        return outcome;
    }
    outcome.ok = true;
    outcome.message = QStringLiteral("Written record to %1\n").arg(path);
    return outcome;
}

std::optional<RecordRead> readRunRecord(const QString& path, QString* error) {
    // Taken before anything else and held to the end, as readLimits is shared by all reads and
    // belongs to the one that holds the mutex.
    const std::lock_guard lock(hdf5Mutex());
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // Clears the library's error stack on each way out that fails, so the next caller starts
    // without old entries.
    const auto failed = [&](const QString& reason) -> std::optional<RecordRead> {
        H5Eclear2(H5E_DEFAULT);
        if (error)
            *error = QStringLiteral("Could not read the run record: %1: %2").arg(path, reason);
        return std::nullopt;
    };
    // Before the open: opening a FIFO, for one, could wait without end while the mutex is held.
    if (const QString problem = recordFileProblem(path); !problem.isEmpty())
        return failed(problem);
    // Must be set before readFile, whose size checks all go by it.
    readLimits.fileBytes = static_cast<std::uint64_t>(QFileInfo(path).size());
    try {
        // The file is closed on return and also when an exception passes, through its Id.
        return readFile(path);
    } catch (const Failure& failure) {
        return failed(failure.reason);
    } catch (const std::bad_alloc&) {
        // A size can pass the checks and still be more than this computer has. The length_error
        // below comes from a vector asked for more elements than it can ever hold.
        return failed(QStringLiteral("it claims more data than there is memory for"));
    } catch (const std::length_error&) {
        return failed(QStringLiteral("it claims more data than there is memory for"));
    }
}

// Empty when the path can be opened as a file, else the reason. readRunRecordApart asks the same
// before it starts a process.
QString recordFileProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist");
    // Folders, devices and FIFOs end here; a symbolic link counts as what it points to.
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    return {};
}

// 64 lower-case digits. An empty result means failure and nothing else, as even an empty file has
// a digest.
QString sha256Hex(const QString& path, QString* error) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file through the device piece by piece, so a large one is not held in memory. A
    // read error makes it false just as a failed open does.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        if (error)
            *error = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace korvane

namespace korvane {

// Returns an empty text on success and the message otherwise. The content is built in memory first
// and goes to the disk by ordinary file calls, so a failure in HDF5 leaves no file behind.
QString writeCampaignFile(const QString& path, const CampaignFile& campaign) {
    const QString temporary = temporaryName(path);
    bool created = false;
    try {
        QByteArray bytes;
        {
            // Needed for the image alone; the bytes are independent of the library once they are
            // returned.
            const std::lock_guard lock(hdf5Mutex());
            H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
            try {
                bytes = campaignImage(campaign);
            } catch (const Failure&) {
                H5Eclear2(H5E_DEFAULT);
                throw;
            }
        }
        // NewOnly as for a record: a name taken since temporaryName looked is a failure, and
        // `created` stays false so that the other file is not removed.
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw Failure{file.errorString()};
        created = true;
        // A short write counts as a failure. The flush hands over what QFile still buffers, so a
        // full disk shows here and not in the close, which returns nothing.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw Failure{file.errorString()};
        // Before the rename, as Windows does not rename a file that is open this way.
        file.close();
        std::error_code error;
        // Replaces a campaign file already at `path`, unlike a record: the file is written anew as
        // the campaign goes on, and a reader finds either the old or the new one under the name.
        // This overload reports through `error` and does not throw.
        std::filesystem::rename(fsPath(temporary), fsPath(path), error);
        if (error)
            throw Failure{QString::fromLocal8Bit(error.message().c_str())};
    } catch (const Failure& failure) {
        if (created)
            QFile::remove(temporary);
        return QStringLiteral("Could not write the campaign file: %1: %2")
            .arg(path, failure.reason);
    }
    return {};
}

} // namespace korvane
