#pragma once

#include "engine_project.h"
#include "engine_view_controller.h"
#include "win32_window.h"

#include <memory>

// The main window: hosts the app's root view, and shows itself only once that view has drawn
// its first frame, so the user never sees an empty window.
class HostWindow : public Win32Window {
    Q_OBJECT
public:
    explicit HostWindow(EngineProject project);
    ~HostWindow() override;

    const EngineProject& project() const { return project_; }
    EngineViewController* viewController() const { return controller_.get(); }

protected:
    bool OnCreate() override;
    void OnDestroy() override;
    bool event(QEvent* event) override;

private:
    EngineProject project_;
    std::unique_ptr<EngineViewController> controller_;
};
