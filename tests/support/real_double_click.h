#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>

// A double click as the window system delivers one: press, release, then, before the second
// press, `between` runs (the program reacts to the first click: a view is replaced, a dialog
// opens), and the second press and release follow at the same place. The events carry times
// 150 ms apart, so Qt makes the second press a double click whatever `between` takes; they go
// to the window, which hands them to whatever widget is under the pointer at that moment.
void realDoubleClick(QWidget* widget, QPoint position = QPoint(), const std::function<void()>& between = {});

// A single click on the window at `widget`'s `position` (its centre by default), with a time
// well after any earlier press, as a deliberate click comes.
void realClick(QWidget* widget, QPoint position = QPoint());
