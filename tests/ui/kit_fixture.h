#pragma once

#include "theme/active_theme.h"
#include "theme/app_palette.h"
#include "theme/app_theme.h"
#include "ui/app_toast.h"
#include "ui/overlay_host.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

// A stand-in for the root view: a 1280 × 720 window that hosts toasts, with a page layer that
// hosts sheets and dialogs opened from the page.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<QWidget>();
        root->resize(1280, 720);
        root->setAutoFillBackground(true);
        AppToast::markOverlayHost(root.get());
        pageLayer = new QWidget(root.get());
        pageLayer->setGeometry(root->rect());
        ui::markOverlayHost(pageLayer);
        page = new QWidget(pageLayer);
        page->setGeometry(pageLayer->rect());
        applyPalette(AppPalette::light());
        root->show();
        QApplication::setActiveWindow(root.get());
    }

    void TearDown() override
    {
        AppToast::dismissCurrent();
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ActiveTheme::setPalette(AppPalette::light());
    }

    void applyPalette(const AppPalette& palette)
    {
        ActiveTheme::setPalette(palette);
        AppTheme::build(palette).applyTo(root.get());
    }

    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Sends one mouse event at `local` in `widget` (global position consistent with it).
    static void mouse(
        QWidget* widget, QEvent::Type type, QPointF local, Qt::MouseButton button = Qt::LeftButton)
    {
        const Qt::MouseButtons buttons
            = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, widget->mapToGlobal(local),
            type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    // Drags from `from` in `widget` by `delta` on the screen, in a few moves; the widget may
    // move under the pointer meanwhile (a growing sheet, a swiped card).
    static void drag(QWidget* widget, QPointF from, QPointF delta)
    {
        const QPointF start = widget->mapToGlobal(from);
        mouse(widget, QEvent::MouseButtonPress, from);
        for (int i = 1; i <= 4; ++i)
            mouse(widget, QEvent::MouseMove, widget->mapFromGlobal(start + delta * (i / 4.0)));
        mouse(widget, QEvent::MouseButtonRelease, widget->mapFromGlobal(start + delta));
    }

    std::unique_ptr<QWidget> root;
    QWidget* pageLayer = nullptr;
    QWidget* page = nullptr;
};
