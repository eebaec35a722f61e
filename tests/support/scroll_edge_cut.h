#pragma once

#include <QStringList>

class QWidget;

// Every line of text in `front` (and its children) that the edge of a scroll area's viewport
// cuts in two where no fade covers the part left showing. A line wholly inside or wholly
// outside the viewport is fine; so is one whose shown part lies in a faded band at the edge
// (ui::ScrollEdgeFade). Each entry names the text, the line and where the edge cut it.
QStringList linesCutByScrollEdges(QWidget* front);
