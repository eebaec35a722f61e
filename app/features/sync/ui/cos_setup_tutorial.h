#pragma once

#include "features/sync/ui/cos_tutorial_steps.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class IconView;
}

// The collapsible card "申请腾讯云 COS 教程" at the top of the cloud-sync panel: registering with
// Tencent Cloud, opening a bucket and making a key pair, step by step with pictures. Starts
// collapsed; the steps are built the first time it opens.
class CosSetupTutorial : public QWidget {
    Q_OBJECT
public:
    explicit CosSetupTutorial(di::ProviderContainer* container, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // Where pictures come from: the app's compiled-in assets unless a test points elsewhere
    // (an empty function restores the assets).
    using PictureLoader = std::function<QPixmap(const QString& assetPath)>;
    static void setPictureLoader(PictureLoader loader);

    // The step's part of the card.
    QWidget* _buildStep(const TutorialStep& step);
    // Hands the address to the system's browser; a text that is no address, or a browser that
    // will not take it, is ignored.
    void _openUrl(const QString& address);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void buildBody();

    di::ProviderContainer* container_;
    bool expanded_ = false;
    ui::IconView* chevron_;
    QWidget* body_;
    QVBoxLayout* bodyColumn_;
};
