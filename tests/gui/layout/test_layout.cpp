// SPDX-License-Identifier: GPL-3.0-or-later
// The window as laid out on real screens: every text and number whole at small and large
// sizes, readable under a dark desktop palette, velocities drawn with a calibration in use,
// the menu bar following the controls table, the live view keeping a zoom, and the figure
// exported at the size asked for.
#include "../common/run_fixture.h"
#include "app/checked_line_edit.h"
#include "hotwire/calibration_file.h"
#include "views/plot_look.h"
#include "views/plot_view.h"
#include "views/spectrum_view.h"
#include "views/statistics_view.h"
#include "views/summary_table.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <cmath>
#include <numeric>

using namespace korvane;
using namespace korvane::testing;

namespace {

double channelLevel(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(QRgb rgb) {
    return 0.2126 * channelLevel(qRed(rgb)) + 0.7152 * channelLevel(qGreen(rgb)) +
           0.0722 * channelLevel(qBlue(rgb));
}

// WCAG 2 contrast ratio, 1 to 21.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString nameOf(const QWidget* w) {
    return w->objectName().isEmpty()
               ? QString(w->metaObject()->className()) + " '" + w->property("text").toString() + "'"
               : w->objectName();
}

// The contrast of a widget's text against what is under it, as drawn: the widget is drawn
// with its text and without, and the pixels that differ are the text's. The strongest of
// them is a glyph's core.
std::optional<double> drawnContrast(QWidget* w, const std::function<void(bool)>& showText) {
    showText(true);
    const QImage with = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    showText(false);
    const QImage without = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    showText(true);
    if (with.size() != without.size() || with.isNull())
        return std::nullopt;
    std::optional<double> best;
    for (int y = 0; y < with.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
        for (int x = 0; x < with.width(); ++x)
            if (a[x] != b[x])
                best = std::max(best.value_or(1.0), contrast(a[x], b[x]));
    }
    return best;
}

// How to draw a widget's text (its own, or a sample where it has none) and take it away
// again; empty for widgets without one. The widget gets its own text back when the switch
// goes.
struct TextSwitch {
    std::function<void(bool)> show;
    std::shared_ptr<void> restore;
    explicit operator bool() const { return bool(show); }
};

template <class W> TextSwitch switchOf(W* widget, const QString& sample) {
    const QString own = widget->text();
    const QString text = own.isEmpty() ? sample : own;
    return {[widget, text](bool on) { widget->setText(on ? text : QString()); },
            std::shared_ptr<void>(nullptr, [widget, own](void*) { widget->setText(own); })};
}

TextSwitch textSwitch(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!label->pixmap().isNull())
            return {};
        return switchOf(label, QString("Sample 123"));
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return {};
        return switchOf(button, QString());
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return switchOf(edit, QString("0123"));
    return {};
}

QPalette darkPalette() {
    QPalette p;
    const QColor window("#2d2d2d"), base("#1e1e1e"), text("#eeeeee");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor("#353535"));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor("#353535"));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor("#15539e"));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor("#909090"));
    p.setColor(QPalette::Light, QColor("#505050"));
    p.setColor(QPalette::Midlight, QColor("#404040"));
    p.setColor(QPalette::Dark, QColor("#1a1a1a"));
    p.setColor(QPalette::Mid, QColor("#303030"));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#808080"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#808080"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#808080"));
    return p;
}

// Every page of both notebooks shown in turn.
void forEachPage(AcquisitionWindow& w, const std::function<void(QWidget* page)>& visit) {
    for (const char* name : {"tabMain", "tabOutput"}) {
        auto* tabs = control<QTabWidget>(w, name);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            visit(tabs->widget(i));
        }
    }
}

bool shown(const QWidget* widget) {
    return widget->isVisible() && widget->width() > 0 && widget->height() > 0;
}

// A cell of a view narrower than its text (with the style's margins) is elided.
void checkCells(QAbstractItemView* view, QStringList& problems) {
    const QAbstractItemModel* model = view->model();
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QFontMetrics metrics(view->font());
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            const QString text = index.data().toString();
            const int needed = metrics.horizontalAdvance(text) + 2 * margin;
            const QRect cell = view->visualRect(index);
            if (cell.width() < needed)
                problems << QString("%1 cell %2,%3 '%4' is %5 px wide, its text needs %6")
                                .arg(view->objectName())
                                .arg(r)
                                .arg(c)
                                .arg(text)
                                .arg(cell.width())
                                .arg(needed);
        }
}

// The statistics table shows every row of statistics, whole; the scales of a velocity below
// them may scroll, a whole row at a time, never half shown.
void checkAllRowsShown(QTableWidget* table, QStringList& problems) {
    constexpr int kStatisticsRows = 9;
    const int rows = table->rowCount();
    if (rows == 0)
        return;
    const int shownHeight = table->viewport()->height();
    int whole = 0;
    for (int r = 0; r < rows; ++r) {
        const int top = table->rowViewportPosition(r);
        if (top < 0 || top >= shownHeight)
            continue;
        if (top + table->rowHeight(r) > shownHeight)
            problems << QString("%1: row %2 is cut at %3 px of %4")
                            .arg(table->objectName())
                            .arg(r)
                            .arg(shownHeight - top)
                            .arg(table->rowHeight(r));
        else
            ++whole;
    }
    if (whole < std::min(rows, kStatisticsRows))
        problems << QString("%1: %2 rows shown whole, of %3")
                        .arg(table->objectName())
                        .arg(whole)
                        .arg(rows);
    if (whole < rows && table->verticalScrollBar()->maximum() == 0)
        problems << QString("%1: rows beyond the %2 shown cannot be scrolled to")
                        .arg(table->objectName())
                        .arg(whole);
    for (QHeaderView* header : {table->horizontalHeader(), table->verticalHeader()})
        for (int i = 0; i < header->count(); ++i) {
            const int hint = header->orientation() == Qt::Horizontal ? header->sectionSizeHint(i)
                                                                     : header->sizeHint().width();
            const int size =
                header->orientation() == Qt::Horizontal ? header->sectionSize(i) : header->width();
            if (size < hint)
                problems << QString("%1 heading %2 is %3 px, needs %4")
                                .arg(table->objectName())
                                .arg(i)
                                .arg(size)
                                .arg(hint);
        }
}

// Captions narrower than their text, numeric fields narrower than their value.
void checkCaptions(QWidget* page, QStringList& problems) {
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!shown(widget))
            continue;
        const QString name = nameOf(widget);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            const QSize hint = label->sizeHint();
            if (label->wordWrap() ? label->height() < label->heightForWidth(label->width())
                                  : (label->width() < hint.width() ||
                                     label->height() < label->fontMetrics().height()))
                problems << QString("label %1 '%2' is %3x%4, needs %5x%6")
                                .arg(name, label->text())
                                .arg(label->width())
                                .arg(label->height())
                                .arg(hint.width())
                                .arg(hint.height());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            if (button->width() < button->sizeHint().width())
                problems << QString("button %1 '%2' is %3 px wide, needs %4")
                                .arg(name, button->text())
                                .arg(button->width())
                                .arg(button->sizeHint().width());
        } else if (auto* edit = qobject_cast<CheckedLineEdit*>(widget)) {
            // The numeric fields are made for their values; paths and comments scroll.
            const EntryCheck check = edit->check();
            if (check != EntryCheck::PositiveInteger && check != EntryCheck::RealNumber)
                continue;
            const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + 8;
            if (edit->width() < needed)
                problems << QString("field %1 '%2' is %3 px wide, needs %4")
                                .arg(name, edit->text())
                                .arg(edit->width())
                                .arg(needed);
        }
    }
}

// Every caption, numeric field and table cell of every page whole, at the window's size.
QStringList wholeTextProblems(AcquisitionWindow& w) {
    QStringList problems;
    forEachPage(w, [&](QWidget* page) {
        checkCaptions(page, problems);
        for (auto* view : page->findChildren<QAbstractItemView*>())
            if (shown(view) && !qobject_cast<QHeaderView*>(view))
                checkCells(view, problems);
        for (auto* table : page->findChildren<QTableWidget*>())
            if (shown(table) && table->objectName() == "tblStatistics")
                checkAllRowsShown(table, problems);
    });
    return problems;
}

// The smallest screen the window is made for: 1024 x 700 (of device-independent pixels).
bool fitsSmallScreen(const QWidget& w) {
    return w.minimumSizeHint().width() <= 1024 && w.minimumSizeHint().height() <= 700;
}

QString minimumText(const QWidget& w) {
    return QString("the window needs at least %1x%2")
        .arg(w.minimumSizeHint().width())
        .arg(w.minimumSizeHint().height());
}

void acquire(AcquisitionWindow& w, const QString& rate, const QString& seconds) {
    field(w, "entRate")->setText(rate);
    field(w, "entAcqTime")->setText(seconds);
    button(w, "btnAcq")->click();
    QVERIFY(QTest::qWaitFor([&] { return w.isRunning(); }, 5000));
    QVERIFY(waitRunEnd(w));
}

QCustomPlot* linePlot(const QWidget& w) {
    return control<PlotView>(w, "plotArea")->customPlot();
}

double meanOf(const QCPGraph* graph) {
    double sum = 0;
    int n = 0;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        if (std::isfinite(it->value)) {
            sum += it->value;
            ++n;
        }
    return n ? sum / n : std::nan("");
}

// The wire of the simulated board: E^2 = 1.6 + 0.9 U^0.45, 0.000157 V a count.
constexpr double kA = 1.6, kB = 0.9, kN = 0.45, kVoltsPerCount = 0.000157;

hotwire::ProbeCalibration kingWire() {
    hotwire::ProbeCalibration c;
    c.probe = "P9 wire";
    c.channel = 3;
    c.created = QDateTime::currentDateTime();
    c.wireC = 250;
    c.referenceC = 20;
    c.fit.kind = hotwire::FitKind::King;
    c.fit.coefficients = {kA, kB, kN};
    c.fit.kingFreeN = false;
    c.fit.voltageMin = 1.3;
    c.fit.voltageMax = 2.8;
    c.fit.velocityMin = 0.2;
    c.fit.velocityMax = 60;
    return c;
}

// With KORVANE_SCREENSHOTS naming a folder, the window as drawn is kept there as a PNG, to
// be looked at by a person (the scale factor in its name).
void keepShot(QWidget& w, const QString& name) {
    const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QApplication::processEvents();
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
    QVERIFY(w.grab().save(QDir(folder).filePath(name + "_scale" + scale + ".png")));
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    // Sixteen channels at every size the window meets: the notebook on the right takes the
    // width, the left column scrolls, and no caption, field or table cell is cut or elided.
    void everyTextWholeAtEverySize() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        box(w, "chkSubZeros")->click();
        box(w, "chkSave")->setChecked(false);
        acquire(w, "200", "2");
        QCOMPARE(control<SummaryTable>(w, "tree")->topLevelItemCount(), 16);
        QVERIFY2(fitsSmallScreen(w), qPrintable(minimumText(w)));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const QSize size : {QSize(1920, 1080), QSize(1024, 700), QSize(3840, 2160)}) {
            w.resize(size);
            QTRY_COMPARE(w.size(), size);
            QApplication::processEvents();
            const QStringList problems = wholeTextProblems(w);
            QVERIFY2(problems.isEmpty(),
                     qPrintable(QString("%1x%2:\n").arg(size.width()).arg(size.height()) +
                                problems.join('\n')));
            const QString sizeName = QString("%1x%2").arg(size.width()).arg(size.height());
            for (const char* page : {"tabPlot", "tabStatistics"}) {
                control<QTabWidget>(w, "tabOutput")->setCurrentWidget(w.findChild<QWidget*>(page));
                control<QTabWidget>(w, "tabMain")->setCurrentIndex(1);
                keepShot(w, sizeName + "_" + page);
            }
            // No grey band: the two notebooks share the whole width.
            auto* left = control<QTabWidget>(w, "tabMain");
            auto* right = control<QTabWidget>(w, "tabOutput");
            QCOMPARE(left->width() + right->width(), w.centralWidget()->width());
            // The summary table grows with the notebook, and shows every channel's row.
            right->setCurrentWidget(w.findChild<QWidget*>("tabSummary"));
            QApplication::processEvents();
            auto* tree = control<SummaryTable>(w, "tree");
            QVERIFY(tree->width() > right->width() * 0.9);
            const QRect last = tree->visualItemRect(tree->topLevelItem(15));
            QVERIFY2(last.bottom() <= tree->viewport()->height(),
                     qPrintable(QString("row 16 ends at %1 of %2")
                                    .arg(last.bottom())
                                    .arg(tree->viewport()->height())));
        }
        // Too short for the calibration table: its column scrolls, its groups keep their size.
        w.resize(1024, 700);
        auto* left = control<QTabWidget>(w, "tabMain");
        left->setCurrentWidget(w.findChild<QWidget*>("tabCalibration"));
        QApplication::processEvents();
        auto* scroll = control<QScrollArea>(w, "tabCalibrationScroll");
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto* group = control<QFrame>(w, "frmCal");
        QCOMPARE(group->height(), group->sizeHint().height());
    }

    // Under a dark desktop palette every caption and field keeps dark text on the light
    // colours the window fixes, and a field's selection stands out.
    void darkPaletteLeavesEverythingReadable() {
        SettingsFolder settings;
        const QPalette before = QApplication::palette();
        QApplication::setPalette(darkPalette());
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        AcquisitionWindow w(portsOf({}), fastTiming());
        w.resize(1400, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList problems;
        int measured = 0;
        forEachPage(w, [&](QWidget* page) {
            for (QWidget* widget : page->findChildren<QWidget*>()) {
                if (!shown(widget) || qobject_cast<QCustomPlot*>(widget))
                    continue;
                const auto showText = textSwitch(widget);
                if (!showText)
                    continue;
                const std::optional<double> ratio = drawnContrast(widget, showText.show);
                ++measured;
                // The buttons' looks are fixed pairs (white on red: 4.0); WCAG asks 3 of
                // controls and 4.5 of text.
                const double needed = qobject_cast<QPushButton*>(widget) ? 3.0
                                      : widget->isEnabled()              ? 4.5
                                                                         : 3.0;
                if (!ratio || *ratio < needed)
                    problems << QString("%1: contrast %2, needs %3")
                                    .arg(nameOf(widget))
                                    .arg(ratio ? QString::number(*ratio, 'f', 2) : "no text drawn")
                                    .arg(needed);
            }
            for (auto* edit : page->findChildren<QLineEdit*>()) {
                const QPalette p = edit->palette();
                for (auto group : {QPalette::Active, QPalette::Inactive}) {
                    const double selection = contrast(p.color(group, QPalette::Highlight).rgb(),
                                                      p.color(group, QPalette::Base).rgb());
                    const double selected =
                        contrast(p.color(group, QPalette::HighlightedText).rgb(),
                                 p.color(group, QPalette::Highlight).rgb());
                    if (selection < 3.0 || selected < 4.5)
                        problems << QString("%1: selection %2 on the field, its text %3")
                                        .arg(nameOf(edit))
                                        .arg(selection, 0, 'f', 2)
                                        .arg(selected, 0, 'f', 2);
                }
            }
        });
        control<QTabWidget>(w, "tabMain")->setCurrentIndex(1);
        control<QTabWidget>(w, "tabOutput")->setCurrentIndex(0);
        keepShot(w, "dark");
        QVERIFY(measured > 100);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // With a channel's calibration in use the plot draws its velocity in m/s, raw and
    // filtered, and every axis and the statistics name the quantity and unit shown.
    void aCalibrationInUseDrawsVelocities() {
        sim::BoardConfig config;
        sim::ChannelSignal wire;
        wire.kind = sim::SignalKind::King;
        wire.kingA = kA;
        wire.kingB = kB;
        wire.kingN = kN;
        wire.turbulence = 0.02;
        wire.voltsPerCount = kVoltsPerCount;
        config.channelSignals[2] = wire;
        ConnectedBench bench(config);
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {3});
        field(w, "entCal3")->setText(QString::number(kVoltsPerCount));
        box(w, "chkSubZeros")->click();
        box(w, "chkSave")->setChecked(false);
        auto* quantity = control<QComboBox>(w, "cmbQuantity");
        QVERIFY(!quantity->isEnabled()); // offered only with a calibration in use
        bench.board->setTunnelVelocity(10.0);
        w.session().useCalibration(3, kingWire());
        QVERIFY(quantity->isEnabled());
        QCOMPARE(quantity->currentData().toString(), QString("velocity"));
        acquire(w, "500", "2");

        QCustomPlot* plot = linePlot(w);
        QCOMPARE(plot->yAxis->label(), QString("Velocity"));
        QCOMPARE(verticalUnit(plot), QString("m/s"));
        QCOMPARE(plot->graphCount(), 1);
        QCOMPARE(plot->graph(0)->name(), QString("Chan 3"));
        QVERIFY2(std::abs(meanOf(plot->graph(0)) - 10.0) < 0.5,
                 qPrintable(QString::number(meanOf(plot->graph(0)))));
        control<QRadioButton>(w, "radPlotFilt")->click();
        QCOMPARE(plot->yAxis->label(), QString("Velocity"));
        QCOMPARE(verticalUnit(plot), QString("m/s"));
        QCOMPARE(plot->graphCount(), 1);
        QVERIFY(std::abs(meanOf(plot->graph(0)) - 10.0) < 0.5);

        // The quantity choice beside the plot types still fits the smallest screen.
        QVERIFY2(fitsSmallScreen(w), qPrintable(minimumText(w)));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1024, 700);
        QTRY_COMPARE(w.size(), QSize(1024, 700));
        const QStringList problems = wholeTextProblems(w);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        control<QTabWidget>(w, "tabOutput")->setCurrentIndex(0);
        keepShot(w, "velocity_filtered_1024x700");
        w.resize(1400, 900);
        QTRY_COMPARE(w.size(), QSize(1400, 900));
        keepShot(w, "velocity_filtered");
        auto* spectrum = control<SpectrumView>(w, "spectrumView")->customPlot();
        auto* statistics = control<StatisticsView>(w, "statisticsView");
        QCOMPARE(spectrum->yAxis->label(), QString("PSD ((m/s)²/Hz)"));
        QCOMPARE(statistics->pdfPlot()->xAxis->label(), QString("Velocity (m/s)"));
        QCOMPARE(statistics->pdfPlot()->yAxis->label(), QString("Probability density (s/m)"));
        QTableWidget* table = statistics->table();
        QCOMPARE(table->verticalHeaderItem(0)->text(), QString("Mean (m/s)"));
        QCOMPARE(table->verticalHeaderItem(2)->text(), QString("Turbulence intensity (%)"));
        // 2 % turbulence, as a percentage.
        const double ti = table->item(2, 0)->text().toDouble();
        QVERIFY2(ti > 1.0 && ti < 3.5, qPrintable(table->item(2, 0)->text()));

        // The scaled values again: volts on every axis.
        quantity->setCurrentIndex(quantity->findData("scaled"));
        emit quantity->activated(quantity->currentIndex());
        QCOMPARE(plot->yAxis->label(), QString("Scaled value"));
        QCOMPARE(verticalUnit(plot), QString("V"));
        QVERIFY(std::abs(meanOf(plot->graph(0)) - 2.03) < 0.1); // E at 10 m/s
        QCOMPARE(spectrum->yAxis->label(), QString("PSD (V²/Hz)"));
        QCOMPARE(statistics->pdfPlot()->yAxis->label(), QString("Probability density (1/V)"));
        QCOMPARE(table->verticalHeaderItem(0)->text(), QString("Mean (V)"));

        // No calibration in use, nothing more to choose.
        w.session().stopUsingCalibration(3);
        QVERIFY(!quantity->isEnabled() || quantity->currentData() == "scaled");
    }

    // Each menu item that does what a button does is enabled exactly when its button is, in
    // every phase reached, and does the same.
    void theMenuFollowsTheControlsTable() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        box(w, "chkSave")->setChecked(false);
        const std::pair<const char*, const char*> pairs[] = {
            {"actOpen", "btnOpen"}, {"actSaveRun", "btnSaveRun"}, {"actZero", "btnZero"},
            {"actAcq", "btnAcq"},   {"actStop", "btnStop"},       {"actView", "btnView"}};
        int checked = 0;
        const auto compare = [&](const QString& when) {
            for (const auto& [action, name] : pairs) {
                auto* item = w.findChild<QAction*>(action);
                QVERIFY2(item, action);
                QVERIFY2(item->isEnabled() == button(w, name)->isEnabled(),
                         qPrintable(when + ": " + action));
            }
            ++checked;
        };
        QCOMPARE(w.findChild<QAction*>("actOpen")->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(w.findChild<QAction*>("actSaveRun")->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(w.findChild<QAction*>("actQuit")->shortcut(), QKeySequence("Ctrl+Q"));
        QVERIFY(w.findChild<QAction*>("actLogFolder")); // the pane log, from the File menu
        compare("idle, no zeros");
        field(w, "entRate")->setText("100");
        field(w, "entZeroTime")->setText("2");
        w.findChild<QAction*>("actZero")->trigger();
        QVERIFY(QTest::qWaitFor([&] { return w.isRunning(); }, 5000));
        compare("zero run");
        QVERIFY(waitRunEnd(w));
        compare("idle with zeros");
        field(w, "entAcqTime")->setText("30");
        w.findChild<QAction*>("actAcq")->trigger();
        QVERIFY(QTest::qWaitFor([&] { return w.session().phase() == Phase::SampleRun; }, 5000));
        compare("sample run");
        w.findChild<QAction*>("actStop")->trigger();
        QVERIFY(waitRunEnd(w));
        compare("after a stopped run");
        w.findChild<QAction*>("actView")->trigger();
        QVERIFY(w.isViewing());
        QCOMPARE(w.findChild<QAction*>("actView")->text(), QString("Stop view"));
        compare("live view");
        w.findChild<QAction*>("actView")->trigger();
        QTRY_VERIFY(!w.isViewing() && !w.isRunning());
        compare("after the view");
        button(w, "btnConnect")->click(); // Disconnect
        QTRY_VERIFY(!w.isConnected());
        compare("disconnected");
        QVERIFY(checked >= 8);
        QVERIFY(AcquisitionWindow::aboutText().contains("GNU General Public License"));
        QVERIFY(AcquisitionWindow::aboutText().contains(QString::fromLatin1(qVersion())));
    }

    // A zoom made in a live view outlasts the next cycles; the plot says its values have no
    // zeros subtracted; "reset view" follows the moving window again.
    void theLiveViewKeepsTheZoom() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        field(w, "entRate")->setText("100");
        button(w, "btnView")->click();
        QVERIFY(w.isViewing());
        QTRY_VERIFY_WITH_TIMEOUT(w.viewCount() >= 2, 20000);
        QCustomPlot* plot = linePlot(w);
        QVERIFY(plotNoteText(plot).contains("without zeros subtracted"));
        const QCPRange x(0.25, 0.75), y(plot->yAxis->range().lower, plot->yAxis->range().center());
        plot->xAxis->setRange(x);
        plot->yAxis->setRange(y);
        const int cycles = w.viewCount();
        QTRY_VERIFY_WITH_TIMEOUT(w.viewCount() >= cycles + 2, 20000);
        QCOMPARE(plot->xAxis->range(), x);
        QCOMPARE(plot->yAxis->range(), y);
        control<PlotView>(w, "plotArea")->resetView();
        const int after = w.viewCount();
        QTRY_VERIFY_WITH_TIMEOUT(w.viewCount() >= after + 1, 20000);
        QTRY_VERIFY(plot->xAxis->range().upper > after);
        button(w, "btnView")->click();
        QTRY_VERIFY(!w.isViewing() && !w.isRunning());
    }

    // The figure at the size and resolution asked for, titled with the run's file and comment.
    void theFigureExportsAtTheSizeAsked() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1});
        box(w, "chkSubZeros")->click();
        field(w, "entComment")->setText("probe at y = 5 mm");
        acquire(w, "100", "1");
        QTRY_VERIFY(!savedFiles(bench.files.path()).isEmpty());
        const QString results = savedFiles(bench.files.path())
                                    .filter(QRegularExpression("^run_1_\\d{6}\\.txt$"))
                                    .value(0);
        QVERIFY(!results.isEmpty());
        QTRY_COMPARE(w.figureTitle(), results + " — probe at y = 5 mm");
        const QString path = bench.files.filePath("figure.png");
        QVERIFY(w.exportFigure(path, 1600, 900, 200));
        const QImage image(path);
        QCOMPARE(image.size(), QSize(1600, 900));
        QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 200);
        // The title goes with the export; the plot on screen keeps its layout.
        QVERIFY(!linePlot(w)->findChild<QCPTextElement*>("figureTitle"));
        QVERIFY(!w.exportFigure(bench.files.filePath("figure.xyz"), 800, 600, 100));
        QVERIFY(waitForPane(w, "Could not write the figure to"));
    }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
