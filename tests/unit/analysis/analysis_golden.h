// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The golden vectors of tests/fixtures/analysis (see make_golden.py there), grouped by
// case, read with the dsp tests' reader of the same format. Used from the test thread only.

#include "../dsp/golden_file.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace korvane::analysis::golden {

using dsp::golden::parseDouble;
using dsp::golden::Record;

// A case: its header record and the records that follow it, by keyword.
struct Case {
    Record head;
    std::map<std::string, std::vector<double>> values;
    bool has(const std::string& keyword) const { return values.count(keyword) != 0; }
    const std::vector<double>& operator[](const std::string& keyword) const {
        static const std::vector<double> none;
        const auto it = values.find(keyword);
        return it == values.end() ? none : it->second;
    }
};

// Every record with keyword `head` starts a case; `signal` records are kept aside in inputs, by
// name.
struct File {
    std::map<std::string, std::vector<double>> inputs;
    std::vector<Case> cases;
    std::string error;
};

inline File load(const std::string& name, const std::string& head) {
    File f;
    const auto records = dsp::golden::readFile(KORVANE_FIXTURES_DIR "/analysis/" + name, f.error);
    for (const Record& r : records) {
        if (r.keyword == "signal" && r.fields.size() == 1)
            f.inputs[r.fields[0]] = r.values;
        else if (r.keyword == head)
            f.cases.push_back({r, {}});
        else if (!f.cases.empty())
            f.cases.back().values[r.keyword] = r.values;
        else
            f.error = name + ": record '" + r.keyword + "' before the first " + head;
    }
    if (f.error.empty() && f.cases.empty())
        f.error = name + ": no " + head + " records";
    return f;
}

// |got - want| / scale, 0 where they are equal; NaN counts as the worst difference.
inline double offBy(double got, double want, double scale) {
    if (got == want)
        return 0.0;
    const double d = std::abs(got - want) / scale;
    return std::isnan(d) ? INFINITY : d;
}

} // namespace korvane::analysis::golden
