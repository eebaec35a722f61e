#pragma once

#include "engine_project.h"

#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include <memory>

// Loads the app library of a project and asks its entry for the root view. Releasing the
// controller deletes the view, which shuts the app's screens down.
class EngineViewController {
public:
    // nullptr when the library cannot be loaded or its entry gives no view; the reason is
    // written to standard error.
    static std::unique_ptr<EngineViewController> create(const EngineProject& project, int width, int height);
    ~EngineViewController();

    QWidget* view() const { return view_; }
    // Paints the view once even while its window is hidden, so the first frame exists.
    void forceRedraw();

private:
    EngineViewController() = default;
    std::unique_ptr<QLibrary> library_;
    QPointer<QWidget> view_;
};
