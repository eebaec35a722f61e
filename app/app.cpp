#include "app.h"

#include <QPainter>
#include <QTimer>

MorrowickApp::MorrowickApp(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent), container_(container)
{
    setWindowTitle(QStringLiteral("Morrowick"));
    setLocale(QLocale(QLocale::Chinese, QLocale::China));
    setAutoFillBackground(true);
}

void MorrowickApp::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!framed_) {
        framed_ = true;
        QTimer::singleShot(0, this, &MorrowickApp::firstFrameReady);
    }
}
