#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace di {
class ProviderContainer;
}

// The global settings as one column of titled blocks with a divider between neighbours:
// announcement, AI service, default model, appearance, default role prompt, device, sync mode,
// sync behaviour, backups and transfer, file manager, about and privacy. It keeps no state;
// each block reads and writes through its own providers. The desktop shell shows it as its
// settings page, GlobalSettingsSheet puts it in a sheet; neither frame adds anything to it.
class GlobalSettingsList : public QWidget {
    Q_OBJECT
public:
    // The blocks in the order they are shown.
    enum class Slot {
        announcement,
        aiService,
        model,
        appearance,
        rolePrompt,
        device,
        syncMode,
        syncBehavior,
        backupTransfer,
        fileManager,
        aboutPrivacy,
    };
    static const QList<Slot>& order();

    // Builds a block that is made elsewhere. A slot without a maker shows a titled stand-in
    // that says the block is coming; set makers once where the app is wired, before a list is
    // built.
    using SectionMaker = std::function<QWidget*(di::ProviderContainer* container)>;
    static void setSectionMaker(Slot slot, SectionMaker maker);

    explicit GlobalSettingsList(di::ProviderContainer* container, QWidget* parent = nullptr);

    // The blocks in order (for the sheet's jump button and for tests).
    const QList<QWidget*>& sections() const { return sections_; }

private:
    QList<QWidget*> sections_;
};
