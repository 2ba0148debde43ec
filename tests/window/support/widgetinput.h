#pragma once
// Mouse input for the window tests: hand-built events sent straight to a control, the way
// a user's clicks reach it.

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include "widgets.h"

namespace widgetinput {

inline void Send(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPointF at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press and release of button at a point inside the control.
inline void Press(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, QPointF at = {5.5, 4.5})
{
    Send(widget, QEvent::MouseButtonPress, button, at);
    Send(widget, QEvent::MouseButtonRelease, button, at);
}

// A left click at the middle of the control.
inline void Click(QWidget* widget) { Press(widget, Qt::LeftButton, QRectF(widget->rect()).center()); }

// A double-click with the left button on the slider's handle, which does not move it.
inline void DoubleClick(VTrackBar* slider)
{
    // QSlider's own initStyleOption is protected; these are the fields the handle needs.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->QSlider::value();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QPointF at =
        QRectF(slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)).center();
    Press(slider, Qt::LeftButton, at);
    Send(slider, QEvent::MouseButtonDblClick, Qt::LeftButton, at);
    Send(slider, QEvent::MouseButtonRelease, Qt::LeftButton, at);
}

// Opens the list and chooses entry index with the Return key, as a user does (the entry
// may be the one already shown).
inline void Choose(QComboBox* list, int index)
{
    list->showPopup();
    QAbstractItemView* view = list->view();
    view->setCurrentIndex(view->model()->index(index, list->modelColumn(), view->rootIndex()));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
}

}  // namespace widgetinput
