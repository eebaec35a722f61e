#pragma once

#include <QStringList>

class QWidget;

// Every text a user reads in `front` (and its children) that does not show whole: a label
// whose lines are wider than it or taller than the height it was given, a chip or button whose
// words are cut, or any of them cut off by a parent narrower or shorter than itself (a scroll
// area's viewport may hide rows above and below, never a part of a line). Each entry names the
// text and what is wrong with it; empty when everything reads whole.
QStringList clippedTexts(QWidget* front);
