// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/placement.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace korvane {

Placer::Placer(QWidget* container) : QObject(container), container_(container) {
    container->installEventFilter(this);
}

void Placer::place(QWidget* child, const Place& where) {
    items_.emplace_back(child, where);
    apply();
}

bool Placer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void Placer::apply() {
    const double cw = container_->width();
    const double ch = container_->height();
    for (auto& [child, p] : items_) {
        const int x = static_cast<int>(std::lround(p.relX ? p.x * cw : p.x));
        const int y = static_cast<int>(std::lround(p.relY ? p.y * ch : p.y));
        int w = static_cast<int>(std::lround(p.relW ? p.w * cw : p.w));
        // Captions keep their whole text where the fonts here run wider than the design's:
        // a label in a fixed width takes a smaller font (not below 8 points), check boxes
        // and radio buttons take the width they need.
        if (!p.relW) {
            if (auto* label = qobject_cast<QLabel*>(child)) {
                QFont font = label->font();
                while (font.pointSize() > 8 &&
                       QFontMetrics(font).horizontalAdvance(label->text()) > w) {
                    font.setPointSize(font.pointSize() - 1);
                    label->setFont(font);
                }
            }
            const bool caption =
                qobject_cast<QLabel*>(child) ||
                (qobject_cast<QAbstractButton*>(child) && !qobject_cast<QPushButton*>(child));
            if (caption)
                w = std::max(w, child->sizeHint().width());
        }
        const int h = static_cast<int>(std::lround(p.relH ? p.h * ch : p.h));
        child->setGeometry(x, y, w, h);
    }
}

} // namespace korvane
