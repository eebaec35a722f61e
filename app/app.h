#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}

// The root view: everything the user sees is laid out inside it.
class MorrowickApp : public QWidget {
    Q_OBJECT
public:
    explicit MorrowickApp(di::ProviderContainer* container, QWidget* parent = nullptr);

    di::ProviderContainer* container() const { return container_; }

Q_SIGNALS:
    // Emitted after the view has painted for the first time.
    void firstFrameReady();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    di::ProviderContainer* container_;
    bool framed_ = false;
};
