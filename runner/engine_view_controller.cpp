#include "engine_view_controller.h"

#include "app_entry.h"

#include <QPixmap>
#include <QRegion>

#include <cstdio>

std::unique_ptr<EngineViewController> EngineViewController::create(
    const EngineProject& project, int width, int height)
{
    std::unique_ptr<EngineViewController> controller(new EngineViewController());
    controller->library_ = std::make_unique<QLibrary>(EngineProject::resolve(project.appLibraryPath));
    auto entry = reinterpret_cast<MorrowickAppMain>(controller->library_->resolve(kMorrowickAppMainSymbol));
    if (!entry) {
        std::fprintf(
            stderr, "Failed to load the app library: %s\n", qPrintable(controller->library_->errorString()));
        std::fprintf(stderr, "Failed to create view controller.\n");
        return nullptr;
    }
    std::vector<const char*> argv;
    argv.reserve(project.entryArguments.size());
    for (const std::string& arg : project.entryArguments)
        argv.push_back(arg.c_str());
    QWidget* view = entry(int(argv.size()), argv.data());
    if (!view) {
        std::fprintf(stderr, "Failed to create view controller.\n");
        return nullptr;
    }
    view->resize(width, height);
    controller->view_ = view;
    return controller;
}

EngineViewController::~EngineViewController()
{
    delete view_.data();
    // The library stays mapped: objects it created may still be unwinding in the event loop.
}

void EngineViewController::forceRedraw()
{
    if (!view_)
        return;
    // The window is hidden, so nothing paints on its own: a paint pass over one pixel runs the
    // view's polish, layout and paint events (the view reports its first frame from them)
    // without drawing the whole view into an image that nobody shows. The real frame follows
    // as soon as the window is shown.
    view_->ensurePolished();
    QPixmap pixel(1, 1);
    view_->render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
}
