// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Places children at fractions or pixels of their container and keeps them there when the
// container is resized. UI thread only.

#include <QObject>
#include <QWidget>

#include <vector>

namespace korvane {

struct Place {
    double x = 0, y = 0; // fractions of the container, or pixels
    double w = 0, h = 0; // pixels, or fractions of the container
    bool relX = true;
    bool relY = true;
    bool relW = false;
    bool relH = false;

    static Place rel(double x, double y, double w, double h) { return {x, y, w, h}; }
    static Place px(double x, double y, double w, double h) { return {x, y, w, h, false, false}; }
    Place& pixelY() {
        relY = false;
        return *this;
    }
    Place& relWidth() {
        relW = true;
        return *this;
    }
    Place& relHeight() {
        relH = true;
        return *this;
    }
};

class Placer : public QObject {
public:
    explicit Placer(QWidget* container);
    void place(QWidget* child, const Place& where);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QWidget* container_;
    std::vector<std::pair<QWidget*, Place>> items_;
};

} // namespace korvane
