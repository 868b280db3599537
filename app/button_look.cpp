// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/button_look.h"

namespace korvane {

namespace {
void applyStyle(QPushButton* button) {
    const QColor background = button->property("korvaneBackground").value<QColor>();
    const QColor text = button->property("korvaneText").value<QColor>();
    QString style = "QPushButton { border: 1px solid #808080; padding: 2px 8px;";
    if (background.isValid())
        style += " background-color: " + background.name() + ";";
    // A fixed background gets a fixed text colour: a dark theme's light text would not read.
    style += " color: " + (text.isValid() ? text : QColor(Qt::black)).name() + ";";
    style += " } QPushButton:pressed { border: 2px inset #606060; }";
    // Disabled buttons keep their look; only the text greys a little, still readable on it.
    const bool dark =
        background.isValid() &&
        0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF() <
            0.45;
    style += QString(" QPushButton:disabled { color: %1; }").arg(dark ? "#ffe4e4" : "#5a5a5a");
    button->setStyleSheet(style);
}
} // namespace

void setBackground(QPushButton* button, const QColor& colour) {
    button->setProperty("korvaneBackground", colour);
    applyStyle(button);
}

void setLook(QPushButton* button, Look look) {
    switch (look) {
    case Look::Ready:
        button->setProperty("korvaneBackground", QColor("#00ff00"));
        button->setProperty("korvaneText", QColor("#000000"));
        button->setProperty("look", "ready");
        break;
    case Look::Busy:
        button->setProperty("korvaneBackground", QColor("#ff0000"));
        button->setProperty("korvaneText", QColor("#ffffff"));
        button->setProperty("look", "busy");
        break;
    case Look::Off:
        button->setProperty("korvaneBackground", kWindowGrey);
        button->setProperty("look", "off");
        break;
    }
    applyStyle(button);
}

QString lookName(const QPushButton* button) {
    return button->property("look").toString();
}

} // namespace korvane

namespace korvane {

void applyButton(QPushButton* button, const ButtonState& state) {
    const QString look = state.look == Look::Ready  ? "ready"
                         : state.look == Look::Busy ? "busy"
                                                    : "off";
    // A new style sheet costs a restyle: only a changed look gets one.
    if (lookName(button) != look) {
        if (state.look == Look::Off)
            button->setProperty("korvaneText", QColor(Qt::black));
        setLook(button, state.look);
    }
    if (button->text() != state.text)
        button->setText(state.text);
    button->setEnabled(state.enabled);
}

} // namespace korvane
