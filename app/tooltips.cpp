// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tooltips.h"

#include "acquisition/channels.h"

#include <QWidget>

namespace korvane {

// Holds the tooltip texts in one table and puts them on the widgets by object name. applyTooltips
// walks the table, expands an entry with "%1" in its name into one name per channel, looks each
// name up under the root and sets the text on what it finds. The widgets must therefore exist and
// carry their object names before it is called. A name without a widget does not stop the walk; it
// is collected and returned. The table states the ranges the fields accept, so a changed limit has
// to be changed here as well.
const std::vector<Tooltip>& tooltipTable() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing. A "%1" in a text is replaced only if the object name has
    // one too; under a plain name it would be shown as it stands. Adjacent literals are joined
    // without a gap, so each piece needs its own space at the break.
    static const std::vector<Tooltip> table = {
        // Config tab.
        {"cmbComs", "The serial port of the board: pick one, or type a name followed by \" - \" "
                    "and a description (e.g. /dev/ttyACM0 - board)"},
        {"btnRefresh", "List the serial ports again and connect to the board's port if it is "
                       "found"},
        {"btnReset", "Send the board its reset command, then connect again after a pause"},
        {"btnConnect", "Connect to the chosen port and identify the board; Disconnect closes "
                       "the port"},
        {"chkChan%1", "Acquire channel %1; changing the channels asks for a new zero run"},
        {"entDec", "Decimal places of the values shown and saved: a whole number from 0 to 17"},
        // Acquire tab.
        {"entRate", "Sample rate in Hz: a whole number above 0; up to 1200 - 50 x channels Hz "
                    "(e.g. 400 Hz for 16 channels) without a warning, above ten times that "
                    "refused"},
        {"entZeroTime", "Length of a zero run in seconds: a whole number above 0"},
        {"entAcqTime", "Length of a sample run in seconds: a whole number above 0"},
        {"btnZero", "Acquire a zero block: each channel's mean becomes its zero"},
        {"btnOpen", "Open a saved results file or run record and show it in every view; the "
                    "file is not changed"},
        {"btnSaveRun", "Save the opened run again as a new run, filtered and analysed with the "
                       "fields as they are now; no file is written over"},
        {"btnView", "Start or stop the live view: one-second blocks, plotted as a moving "
                    "window, not saved"},
        {"chkSubZeros", "Subtract each channel's zero from its scaled values"},
        {"chkSave", "Save each sample block's files in the save directory"},
        {"chkFilt", "Also save the filtered values (<run>_filt.txt)"},
        {"chkRecord", "Also save the run record (<run>.h5): the counts as the board sent them, "
                      "the values at full precision and how the block arrived"},
        {"chkPsd", "Also save each channel's power spectral density (<run>_psd.txt)"},
        {"chkConverge", "Acquire sample: blocks of the sample time one after another, each saved "
                        "as a run, until the standard error of the mean of the quantity (Filter "
                        "page) is below the target, or the maximum of blocks is reached"},
        {"entConvTarget", "Until converged: the target standard error of the mean, in % of "
                          "|mean|: a real number above 0 and at most 100"},
        {"entConvMax", "Until converged: the most blocks taken, a whole number from 1 to "
                       "100000"},
        {"entConvQuantity", "Until converged: the quantity, chN (channel N's scaled value) or "
                            "velocity chN (with a hot-wire calibration in use)"},
        {"btnAcq", "Acquire a timed sample block, then process, show and save it"},
        {"btnStop", "Stop the block in flight; what has arrived is processed and saved"},
        {"entDir", "Folder of the result files; a run without one asks for it first"},
        {"btnBrowse", "Choose the folder of the result files"},
        {"entPrefix", "Start of every result file's name: letters, digits and - _ . (no / \\ : "
                      "* ? \" < > | ' ,)"},
        {"entRun", "Number of the next saved run: a whole number above 0; it goes up after "
                   "each save"},
        {"entComment", "A comment written at the top of the results file; any text"},
        // Calibration tab.
        {"entZero%1", "Zero of channel %1, subtracted from its scaled values: a real number "
                      "(digits, '.' and '-')"},
        {"entCal%1", "Calibration factor of channel %1, multiplying its counts: a real number "
                     "(digits, '.' and '-'), e.g. 0.000157"},
        // Plot, Filter and Statistics tabs.
        {"radPlotRaw", "Plot the scaled values of the last block"},
        {"radPlotFilt", "Plot the filtered values, each channel labelled with its "
                        "intermittency"},
        {"radPlotInt", "Plot each channel's intermittency (3 / flatness of the filtered "
                       "signal)"},
        {"cmbQuantity", "What the plot, spectrum and statistics show: the scaled values of "
                        "every channel in volts, or the velocities in m/s of the channels "
                        "with a hot-wire calibration in use"},
        {"radFiltLow", "Low-pass Butterworth filter, run forward and backward"},
        {"radFiltHigh", "High-pass Butterworth filter, run forward and backward"},
        {"entOrder", "Order of the Butterworth filter: a whole number above 0"},
        {"entCut", "Cut-off of the filter in Hz: a whole number above 0, below half the sample "
                   "rate (a higher one is lowered for the block)"},
        {"entSegment", "Segment length of the spectra in samples: a whole number of at least 2; "
                       "empty: the largest power of two not above a quarter of the block, at "
                       "most 65536"},
        {"entMaxLag", "Largest lag of the autocorrelation in samples: a whole number of at "
                      "least 1; empty: half the block, at most 4096"},
        {"cmbStatChannel", "The channel whose probability density and autocorrelation are "
                           "drawn"},
        // Hot wire tab.
        {"entProbe", "Name of the probe being calibrated; it names the calibration file"},
        {"cmbCalChannel", "The channel the probe is on: its points, fit and plot are shown"},
        {"entWireTemp", "Temperature of the wire in °C, for the correction of the air's "
                        "temperature"},
        {"entOverheat", "Overheat ratio set on the anemometer; kept in the file, not used"},
        {"radRefVelocity", "The point's reference is a velocity typed in m/s"},
        {"radRefPitot", "The point's reference is a pitot tube's pressure difference in Pa: "
                        "U = sqrt(2 dp / rho), rho = p / (287.05 J/(kg K) x T)"},
        {"entRefVelocity", "Reference velocity of the next point in m/s"},
        {"entRefDp", "Pitot pressure difference of the next point in Pa"},
        {"entRefPressure", "Air pressure in Pa, for the density of the air"},
        {"entCalAmbient", "Air temperature of the next point in °C"},
        {"btnCalPoint", "Acquire a sample block (nothing saved) and keep each channel's mean "
                        "voltage and spread as a calibration point"},
        {"btnCalRemove", "Remove the selected calibration point"},
        {"btnCalClear", "Remove every calibration point"},
        {"cmbFitKind", "The calibration curve: a polynomial in E or King's law"},
        {"entFitOrder", "Order of the polynomial: 1 to 6 (4 is usual for hot wires)"},
        {"chkKingFreeN", "Fit King's exponent n with A and B; unticked: n as typed"},
        {"entKingN", "King's exponent n when it is not fitted, e.g. 0.45"},
        {"btnCalSave", "Save the calibration of this probe in the per-user data folder"},
        {"btnCalRefresh", "List the saved calibrations again"},
        {"cmbUseChannel", "The channel the selected calibration is given to"},
        {"btnCalUse", "Give the selected calibration to the channel: later blocks also yield "
                      "velocities"},
        {"btnCalUnuse", "The channel gives voltages only again"},
        {"radAmbientTyped", "The air temperature of later blocks is the one typed"},
        {"entAmbient", "Air temperature of later blocks in °C (taken on Enter or when the field "
                       "is left)"},
        {"radAmbientChannel", "The air temperature of later blocks is the block mean of a "
                              "channel that reads °C"},
        {"cmbAmbientChannel", "The channel that reads the air temperature in °C"},
    };
    return table;
}

// Searches the descendants of `root`, not `root` itself, which must not be null. It can be called
// again after widgets are added: tooltips already set are simply set anew, and the returned list
// is built afresh.
QStringList applyTooltips(QWidget* root) {
    // Collects the expanded names, such as "entCal7" rather than "entCal%1", so a single missing
    // channel can be told from a whole missing row.
    QStringList missing;
    for (const Tooltip& tip : tooltipTable()) {
        // The name alone decides, not the text. "chkChan%1" is expanded, while "btnZero" is taken
        // as it stands.
        const bool perChannel = tip.objectName.contains(QLatin1String("%1"));
        // A plain entry takes one pass, in which n goes unused. An entry per channel takes
        // kChannelCount passes.
        const int count = perChannel ? kChannelCount : 1;
        // Channels count from 1 here, as in the object names and the texts the user reads, not
        // from 0 as in the window's arrays.
        for (int n = 1; n <= count; ++n) {
            // "entZero%1" with n = 16 gives "entZero16". The match below is on the exact name,
            // upper and lower case included, so a widget renamed in the window must be renamed in
            // the table too.
            const QString name = perChannel ? tip.objectName.arg(n) : tip.objectName;
            // The search is recursive by default, so controls nested deep in tabs and groups are
            // found from the window. It returns every widget of that name, not just the first.
            const QList<QWidget*> found = root->findChildren<QWidget*>(name);
            // No early exit is needed: the loop below has nothing to do for an empty list, and the
            // remaining names still get their tooltips.
            if (found.isEmpty())
                missing << name;
            // Several widgets may share a name, and each of them gets the text. arg is applied
            // only to entries per channel: for n = 3, "Acquire channel %1" begins "Acquire channel
            // 3". Plain texts skip it because they have no marker to fill, and a lone percent
            // sign, as in the target of the standard error, is shown unchanged.
            for (QWidget* w : found)
                w->setToolTip(perChannel ? tip.text.arg(n) : tip.text);
        }
    }
    // Empty when every name was found. Otherwise the names come in table order, with the channels
    // of one entry ascending.
    return missing;
}

} // namespace korvane
