// SPDX-License-Identifier: GPL-3.0-or-later
// Batch plans: a plan in the issue's own shape is read whole; every kind of mistake is named
// by its place (the JSON error's line and column, or the key and why) before anything runs;
// zero runs fall where the plan says; the series file's rows line up under its header.
#include "control/batch_plan.h"
#include "control/series_file.h"

#include <QTest>

#include <cmath>

using namespace korvane::automation;

// Checks the two ends of a batch run without running one. readPlan turns JSON text into a PlanRead
// that holds either a plan or an error, so the tests look at read.plan before they use it. The
// plan is then asked for its points, block limits, calibration and zero runs. On the output side,
// seriesHeader and seriesRow must be called with the same channel lists and convergence flag,
// since the columns match by position alone.
class TestBatchPlan : public QObject {
    Q_OBJECT
private slots:
    void aWholePlanIsRead() {
        const PlanRead read = readPlan(R"({
            "port": "/dev/ttyACM0",
            "settings": {"c1": "1", "c2": "0", "rate": "400", "maintime": 30, "dir": "/data",
                         "prefix": "trav_", "cal_1": "0.000157", "subtract": true},
            "zero": {"every": 10},
            "points": [{"label": "y=5mm", "settings": {"maintime": "60"}, "repeats": 2,
                        "wait": "enter"},
                       {"label": "y=10mm", "wait": 1.5, "position": {"x": 0, "y": 12.5}},
                       {}],
            "pressure": 99800
        })");
        QVERIFY2(read.plan, qPrintable(read.error));
        const Plan& plan = *read.plan;
        QCOMPARE(plan.port, QString("/dev/ttyACM0"));
        // Settings are kept as pairs of field name and text, whatever their JSON type: the number
        // 30 becomes "30" and true becomes "1".
        QVERIFY(plan.settings.contains({"maintime", "30"}));
        QVERIFY(plan.settings.contains({"subtract", "1"}));
        QCOMPARE(plan.points.size(), std::size_t(3));
        QCOMPARE(plan.points[0].repeats, 2);
        QCOMPARE(plan.points[0].wait, PlanPoint::Wait::Enter);
        QCOMPARE(plan.points[0].settings, (FieldValues{{"maintime", "60"}}));
        // The type of "wait" picks the case: a number is a pause in seconds, while the string
        // "enter" waits for the key.
        QCOMPARE(plan.points[1].wait, PlanPoint::Wait::Seconds);
        QCOMPARE(plan.points[1].waitSeconds, 1.5);
        // An empty object is a valid point: it runs once, with no wait and no settings of its own.
        QCOMPARE(plan.points[2].wait, PlanPoint::Wait::None);
        QCOMPARE(plan.points[2].repeats, 1);
        // An x of 0 is a position that was given, which an optional keeps apart from the z that
        // was left out.
        QCOMPARE(plan.points[1].x, std::optional<double>(0.0));
        QCOMPARE(plan.points[1].y, std::optional<double>(12.5));
        QVERIFY(!plan.points[1].z && !plan.points[0].hasPosition());
        QCOMPARE(plan.pressurePa, std::optional<double>(99800));
    }

    // A point that converges instead of repeating: its quantity and goal, and the most blocks
    // it may take; the plan says it has one.
    void aPointThatConvergesIsRead() {
        const PlanRead read = readPlan(R"({"points": [{"label": "a"},
            {"converge": {"quantity": "velocity ch3", "target_percent": 0.5, "max_blocks": 12}}]})");
        QVERIFY2(read.plan, qPrintable(read.error));
        const Plan& plan = *read.plan;
        QVERIFY(plan.converges());
        QVERIFY(!plan.points[0].converge);
        // A point without "converge" or "repeats" is limited to one block; with "converge" the
        // limit is its max_blocks, 12 below.
        QCOMPARE(plan.points[0].blockLimit(), 1);
        const auto& c = plan.points[1].converge;
        QVERIFY(c);
        // The second member marks a velocity: "velocity ch3" gives {3, true}, and plain "ch1"
        // would be {1, false}.
        QCOMPARE(c->quantity, (korvane::analysis::ConvergenceQuantity{3, true}));
        QCOMPARE(c->goal.targetPercent, 0.5);
        QCOMPARE(c->goal.maxBlocks, 12);
        QCOMPARE(plan.points[1].blockLimit(), 12);
        QVERIFY(!readPlan(R"({"points": [{}]})").plan->converges());
    }

    // A calibration plan: its probe and fit, and each point's reference, a pitot tube's
    // through the air's density at the point's temperature.
    void aCalibrationPlanIsRead() {
        const PlanRead read = readPlan(R"({"kind": "calibration",
            "calibration": {"probe": "P1", "channel": 3, "wire_temperature": 250,
                            "fit": "king", "n": 0.45},
            "points": [{"velocity": 3, "ambient": 21.5, "wait": "enter"},
                       {"dp": 60, "pressure": 100000, "ambient": 20}]})");
        QVERIFY2(read.plan, qPrintable(read.error));
        const PlanCalibration& c = *read.plan->calibration;
        QCOMPARE(c.probe, QString("P1"));
        QCOMPARE(c.channel, 3);
        QVERIFY(c.king);
        QCOMPARE(*c.n, 0.45);
        // A "velocity" is taken as it stands; the second point gives "dp" instead, so its velocity
        // is worked out while the plan is read.
        QCOMPARE(read.plan->points[0].velocity, 3.0);
        QCOMPARE(read.plan->points[0].ambientC, 21.5);
        // rho = 100000 / (287.05 x 293.15) = 1.18839 kg/m^3; U = sqrt(120 / rho) = 10.0488 m/s.
        QVERIFY(std::abs(read.plan->points[1].velocity - 10.0488) < 1e-4);
        // Without the calibration kind the optional stays empty, so it must be tested before it is
        // dereferenced.
        QVERIFY(!readPlan(R"({"points": [{}]})").plan->calibration);
    }

    void zeroRunsFallWhereThePlanSays() {
        Plan plan;
        plan.zero = Plan::Zero::Every;
        plan.zeroEvery = 3;
        QList<bool> every;
        for (std::size_t p = 0; p < 7; ++p)
            every << plan.zeroBefore(p);
        // With every = 3 the zero runs come before points 0, 3 and 6: the count starts with the
        // first point, not after three points have run.
        QCOMPARE(every, (QList<bool>{true, false, false, true, false, false, true}));
        plan.zero = Plan::Zero::Once;
        QVERIFY(plan.zeroBefore(0) && !plan.zeroBefore(3));
        plan.zero = Plan::Zero::None;
        QVERIFY(!plan.zeroBefore(0));
    }

    void mistakesAreNamed_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        auto row = [](const char* name, const char* json, const char* error) {
            QTest::newRow(name) << QByteArray(json) << QString(error);
        };
        row("syntax: line and column", "{\n  \"points\": [\n    {\"label\": \"a\",}\n  ]\n}",
            "line 3, column 19");
        // The text is 12 characters long, so an error at its end is given at the last character
        // and not past it.
        row("syntax: unclosed", "{\"points\": [", "line 1, column 12");
        row("not an object", "[1]", "must be a JSON object");
        // This plan lacks "points" as well, but the misspelt key has to be named, since it is the
        // cause.
        row("unknown top key", R"({"pionts": []})", "plan: unknown key \"pionts\"");
        row("no points", R"({"settings": {}})", "points: must be a non-empty array");
        row("unknown setting", R"({"settings": {"rat": "400"}, "points": [{}]})",
            "settings.rat: not a setting");
        row("setting of a wrong type", R"({"settings": {"rate": [400]}, "points": [{}]})",
            "settings.rate: field \"rate\" takes a string");
        // As a number 4e2 would be 400, but a setting is judged as text for its field, and there
        // the exponent is refused.
        row("setting refused", R"({"settings": {"rate": "4e2"}, "points": [{}]})",
            "settings.rate: \"4e2\" cannot go into rate");
        // The prefix begins the file name, so a "../" in it would put the data outside the chosen
        // folder.
        row("prefix leaves the folder", R"({"settings": {"prefix": "../x_"}, "points": [{}]})",
            "settings.prefix:");
        // Points are counted from 0 in messages, so the second one is points[1].
        row("point setting wrong", R"({"points": [{}, {"settings": {"c17": "1"}}]})",
            "points[1].settings.c17");
        row("point key unknown", R"({"points": [{"repeat": 2}]})",
            "points[0]: unknown key \"repeat\"");
        row("repeats zero", R"({"points": [{"repeats": 0}]})", "points[0].repeats");
        // Unlike a setting, which may be a number or a string, "repeats" must be a JSON number,
        // and a whole one.
        row("repeats a string", R"({"points": [{"repeats": "2"}]})", "points[0].repeats");
        row("repeats fractional", R"({"points": [{"repeats": 1.5}]})", "points[0].repeats");
        row("wait unknown", R"({"points": [{"wait": "forever"}]})", "points[0].wait");
        row("wait negative", R"({"points": [{"wait": -1}]})", "points[0].wait");
        row("zero a number", R"({"zero": 1, "points": [{}]})", "zero: must be");
        row("zero every zero", R"({"zero": {"every": 0}, "points": [{}]})", "zero.every");
        row("zero unknown key", R"({"zero": {"each": 2}, "points": [{}]})", "zero: unknown key");
        // The label is a column of the tab-separated series file, where a tab inside it would
        // shift all the columns after it.
        row("label with a tab", R"({"points": [{"label": "a\tb"}]})", "points[0].label");
        row("port empty", R"({"port": "", "points": [{}]})", "port:");
        row("position not an object", R"({"points": [{"position": [0, 1, 2]}]})",
            "points[0].position: must be an object");
        row("position unknown axis", R"({"points": [{"position": {"r": 1}}]})",
            "points[0].position: unknown key \"r\"");
        row("position not a number", R"({"points": [{"position": {"y": "12"}}]})",
            "points[0].position.y");
        row("pressure zero", R"({"pressure": 0, "points": [{}]})", "pressure");
        // A point's convergence: its object checked key by key.
        const auto converge = [](const char* name, const char* object, const char* error) {
            // The object is set into a plan with a single point, so the expected messages start
            // with points[0].
            QTest::newRow(name)
                << QString(R"({"points": [{"converge": %1}]})").arg(QLatin1String(object)).toUtf8()
                << QString(error);
        };
        // The raw string includes the quotes, so the value is a JSON string and not an object.
        converge("converge not an object", R"("ch1")", "points[0].converge: must be an object");
        converge("converge unknown key",
                 R"({"quantity": "ch1", "target_percent": 1, "max_blocks": 3, "min_blocks": 2})",
                 "points[0].converge: unknown key \"min_blocks\"");
        // "max_blocks" has no default: without it nothing would bound a point that never reaches
        // its target.
        converge("converge without a maximum", R"({"quantity": "ch1", "target_percent": 1})",
                 "points[0].converge: needs \"max_blocks\"");
        converge("converge on no channel",
                 R"({"quantity": "ch0", "target_percent": 1, "max_blocks": 3})",
                 "points[0].converge.quantity");
        converge("converge target a string",
                 R"({"quantity": "ch1", "target_percent": "1", "max_blocks": 3})",
                 "points[0].converge.target_percent");
        // 101 is a proper number, so the type check passes and the goal's range refuses it; the
        // message therefore names "converge" and not the key "target_percent".
        converge("converge target above 100",
                 R"({"quantity": "ch1", "target_percent": 101, "max_blocks": 3})",
                 "points[0].converge: the target must be");
        converge("converge fractional maximum",
                 R"({"quantity": "ch1", "target_percent": 1, "max_blocks": 2.5})",
                 "points[0].converge.max_blocks");
        // Both keys decide how many blocks a point takes, so a plan may not give the two together.
        row("converge and repeats",
            R"({"points": [{"repeats": 2, "converge": {"quantity": "ch1", "target_percent": 1,
                "max_blocks": 3}}]})",
            "leave out \"repeats\"");
        // Calibration plans: the calibration and each point's reference are checked too.
        const char* cal = R"("calibration": {"probe": "P", "channel": 3, "wire_temperature": 250})";
        // A %1 in the body is replaced by the valid calibration object above; a body without it is
        // used as written, though Qt prints a warning about the missing argument.
        const auto calibration = [&](const char* name, QString body, const char* error) {
            QTest::newRow(name) << body.arg(cal).toUtf8() << QString(error);
        };
        calibration("kind unknown", R"({"kind": "traverse", "points": [{}]})", "kind: must be");
        calibration("calibration without its kind", R"({%1, "points": [{}]})",
                    "calibration: only for");
        calibration("no calibration object", R"({"kind": "calibration", "points": [{}]})",
                    "calibration: a calibration plan needs");
        calibration("point without a reference",
                    R"({"kind": "calibration", %1, "points": [{"ambient": 20}]})",
                    "points[0]: a calibration point needs \"velocity\"");
        calibration(
            "point with both references",
            R"({"kind": "calibration", %1, "points": [{"velocity": 3, "dp": 5, "ambient": 20}]})",
            "one of them");
        calibration("velocity a string",
                    R"({"kind": "calibration", %1, "points": [{"velocity": "3", "ambient": 20}]})",
                    "points[0].velocity: must be a number");
        calibration("no air temperature",
                    R"({"kind": "calibration", %1, "points": [{"velocity": 3}]})",
                    "points[0].ambient");
        // The same key is valid in a calibration plan; which keys a point may have depends on the
        // plan's kind.
        calibration("reference in a series plan", R"({"points": [{"velocity": 3}]})",
                    "points[0]: unknown key \"velocity\"");
        calibration("channel 17",
                    R"({"kind": "calibration", "calibration": {"probe": "P", "channel": 17,
                        "wire_temperature": 250}, "points": [{"velocity": 3, "ambient": 20}]})",
                    "calibration.channel");
        // No "fit" is given, so the polynomial applies, and "n" belongs to the king fit alone.
        calibration("n for a polynomial",
                    R"({"kind": "calibration", "calibration": {"probe": "P", "channel": 1,
                        "wire_temperature": 250, "n": 0.4}, "points": [{"velocity": 3, "ambient": 20}]})",
                    "calibration.n");
    }
    void mistakesAreNamed() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const PlanRead read = readPlan(json);
        QVERIFY(!read.plan);
        // The expected text may stand anywhere in the message, so a row can give just the part
        // that identifies the mistake.
        QVERIFY2(read.error.contains(error), qPrintable(read.error));
    }

    void seriesRowsLineUpUnderTheHeader() {
        const std::vector<int> channels{1, 2, 5};
        const QString header = seriesHeader(channels);
        // Five fixed columns come first, then mean, sd and ti for each channel: 5 + 3 x 3 = 14
        // columns with 13 tabs between them.
        QCOMPARE(header, QString("label\trun\tfile\tlines_received\tlines_expected\tmean_1\tsd_1\t"
                                 "ti_1\tmean_2\tsd_2\tti_2\tmean_5\tsd_5\tti_5\n"));
        SeriesRow row;
        row.label = "y=5mm";
        row.run = "7";
        row.file = "trav_7_120000.txt";
        row.received = 399;
        row.expected = 400;
        row.channels = {1, 5}; // this block left channel 2 out
        // The figures run parallel to row.channels, not to the header's list: -2.5 at index 1
        // belongs to channel 5. The sum 0.1 + 0.2 is chosen because it needs 17 digits to be read
        // back exactly.
        row.mean = {0.1 + 0.2, -2.5};
        row.sd = {1.0 / 3.0, 0};
        // A figure that was computed but has no value is written as nan, while the channel that
        // was left out gets empty columns; a reader can tell the two apart.
        row.ti = {1.1111111111111112, std::nan("")};
        const QString line = seriesRow(row, channels);
        QCOMPARE(line.count('\t'), header.count('\t'));
        QCOMPARE(line, QString("y=5mm\t7\ttrav_7_120000.txt\t399\t400\t0.30000000000000004\t"
                               "0.3333333333333333\t1.1111111111111112\t\t\t\t-2.5\t0\tnan\n"));
        // Month, day and time are padded with zeros, so the names of one prefix sort by time.
        QCOMPARE(seriesFileName("trav_", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
                 QString("trav_series_20260304_050607.txt"));
        // Just the file name changes, from "series" to "campaign" and from .txt to .h5; the
        // "series_x" in the folder's name must stay.
        QCOMPARE(campaignFilePath("/data/series_x/trav_series_20260304_050607.txt"),
                 QString("/data/series_x/trav_campaign_20260304_050607.h5"));

        // A velocity channel's scales after every channel's figures; empty where a block had
        // none (its calibration was not in use then).
        const QString withScales = seriesHeader(channels, {5});
        QVERIFY(withScales.endsWith("\tti_5\tU_5\tL_5\tlambda_5\teps_iso_5\teps_fit_5\teta_5\t"
                                    "re_lambda_5\n"));
        korvane::analysis::TurbulenceScales scales;
        scales.meanVelocity = 8.5;
        scales.integralLength = 0.02;
        scales.taylorLength = 0.003;
        scales.dissipationIsotropic = 3.5;
        scales.dissipationSpectral = std::nan("");
        scales.kolmogorovLength = 1.5e-4;
        scales.taylorReynolds = 60;
        // velocityChannels and scales are parallel lists too: scales[0] belongs to channel 5.
        row.velocityChannels = {5};
        row.scales = {scales};
        QVERIFY(seriesRow(row, channels, {5})
                    .endsWith("\tnan\t8.5\t0.02\t0.003\t3.5\tnan\t0.00015\t60\n"));
        // The channel stays listed while its scales are gone, and the row must still write seven
        // empty columns to keep in step with the header.
        row.scales.clear();
        const QString empty = seriesRow(row, channels, {5});
        QCOMPARE(empty.count('\t'), withScales.count('\t'));
        QVERIFY(empty.endsWith("\tnan\t\t\t\t\t\t\t\n"));
    }

    // The convergence columns come last, only for a plan with a point that converges; a row
    // of another point leaves them empty, a percentage with no meaning is nan with its note.
    void convergenceColumnsComeLast() {
        const std::vector<int> channels{1};
        const QString plain = seriesHeader(channels);
        const QString header = seriesHeader(channels, {}, true);
        // chopped(1) takes off the line feed, so this shows that the old columns keep their places
        // and the new ones are added behind them.
        QVERIFY(header.startsWith(plain.chopped(1) + "\t"));
        QVERIFY(header.endsWith("\tti_1\tconverge_quantity\tconverge_blocks\tpooled_mean\t"
                                "pooled_sd\tpooled_t_int\tpooled_sem\tpooled_sem_percent\t"
                                "converge\tconverge_note\n"));
        SeriesRow row;
        row.channels = {1};
        row.mean = {0.25};
        row.sd = {1};
        row.ti = {4};
        // Leaving out the last two arguments means no velocity channels and no convergence
        // columns.
        QCOMPARE(seriesRow(row, channels), seriesRow(row, channels, {}, false));
        const QString other = seriesRow(row, channels, {}, true);
        QCOMPARE(other.count('\t'), header.count('\t'));
        // Nine tabs follow the channel's last figure, one for each convergence column.
        QVERIFY(other.endsWith("\t4\t\t\t\t\t\t\t\t\t\n"));

        // 1000 samples at 1000 Hz last 1 s, so with an integral time of 0.125 s the standard error
        // is 1 x sqrt(2 x 0.125 / 1) = 0.5. The mean of 0.25 lies below twice that, which is why
        // the percentage is nan.
        korvane::analysis::ConvergenceBlock b;
        b.samples = 1000;
        b.sampleRate = 1000;
        b.mean = 0.25;
        b.stdev = 1;
        b.integralTimeScale = 0.125;
        // A target of 1 percent with at most one block: the single block uses up the limit, so the
        // result reads "max reached".
        const korvane::analysis::ConvergenceGoal goal{1.0, 1};
        row.converge =
            SeriesRow::Converge{{1, false}, korvane::analysis::pooledConvergence({b}, goal)};
        const QString near = seriesRow(row, channels, {}, true);
        QCOMPARE(near.count('\t'), header.count('\t'));
        QVERIFY2(near.endsWith("\tch1\t1\t0.25\t1\t0.125\t0.5\tnan\tmax reached\tthe mean is "
                               "within twice its standard error of zero, so there is no "
                               "percentage\n"),
                 qPrintable(near));
    }
};

// Reading plans and formatting rows needs no event loop or window, so no application object is
// created.
QTEST_APPLESS_MAIN(TestBatchPlan)
#include "tst_batch_plan.moc"
