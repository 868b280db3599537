// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reader of the plain-text golden vectors in tests/fixtures/dsp (see make_golden.py there):
// '#' comment lines, and records of a header line "keyword field ... n" followed by n
// numbers, one a line. Used from the test thread only.

#include <charconv>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace korvane::dsp::golden {

struct Record {
    std::string keyword;
    std::vector<std::string> fields; // between the keyword and the count
    std::vector<double> values;
};

// The records of the file in order; error is set and the result empty when it cannot be
// read or is malformed.
inline std::vector<Record> readFile(const std::string& path, std::string& error) {
    std::vector<Record> records;
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return {};
    }
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        error = path + ":" + std::to_string(lineNo) + ": " + why;
        return std::vector<Record>{};
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;)
            tokens.push_back(w);
        if (tokens.size() < 2)
            return fail("record header needs a keyword and a count");
        std::size_t count = 0;
        const std::string& last = tokens.back();
        if (std::from_chars(last.data(), last.data() + last.size(), count).ec != std::errc())
            return fail("bad count '" + last + "'");
        Record r{tokens.front(), {tokens.begin() + 1, tokens.end() - 1}, {}};
        r.values.reserve(count);
        while (r.values.size() < count) {
            if (!std::getline(in, line))
                return fail("file ends inside a record");
            ++lineNo;
            double v = 0.0;
            const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
            if (ec != std::errc() || end != line.data() + line.size())
                return fail("bad number '" + line + "'");
            r.values.push_back(v);
        }
        records.push_back(std::move(r));
    }
    return records;
}

inline double parseDouble(const std::string& text) {
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// One filter record of filter.txt with the signal it runs on.
struct FilterCase {
    std::string type; // "lowpass" or "highpass"
    int order = 0;
    double cut = 0.0;
    std::string signal;
    std::vector<double> x;
    std::vector<double> b, a;        // scipy.signal.butter
    std::vector<double> filtfilt;    // scipy.signal.filtfilt(b, a, x)
    std::vector<double> sosfiltfilt; // SciPy's sections route; only where filtfilt is inexact
};

inline std::vector<FilterCase> loadFilterCases(const std::string& path, std::string& error) {
    const std::vector<Record> records = readFile(path, error);
    std::map<std::string, std::vector<double>> signals;
    std::vector<FilterCase> cases;
    for (const Record& r : records) {
        if (r.keyword == "signal" && r.fields.size() == 1) {
            signals[r.fields[0]] = r.values;
        } else if (r.keyword == "filter" && r.fields.size() == 4) {
            FilterCase c;
            c.type = r.fields[0];
            c.order = static_cast<int>(parseDouble(r.fields[1]));
            c.cut = parseDouble(r.fields[2]);
            c.signal = r.fields[3];
            c.x = signals[c.signal];
            cases.push_back(std::move(c));
        } else if (!cases.empty() && r.keyword == "b") {
            cases.back().b = r.values;
        } else if (!cases.empty() && r.keyword == "a") {
            cases.back().a = r.values;
        } else if (!cases.empty() && r.keyword == "filtfilt") {
            cases.back().filtfilt = r.values;
        } else if (!cases.empty() && r.keyword == "sosfiltfilt") {
            cases.back().sosfiltfilt = r.values;
        } else {
            error = path + ": unexpected record '" + r.keyword + "'";
            return {};
        }
    }
    return cases;
}

} // namespace korvane::dsp::golden
