#pragma once

#include "features/settings/ui/settings_section.h"

#include <functional>

class SettingsEntryTile;

// The block "文件管理" of the global settings: the way to the page of archived copies of sent
// attachments.
class FileManagerSection : public SettingsSection {
    Q_OBJECT
public:
    // `makePage` builds the file manager page (the chat interface owns it); the page is shown in
    // a settings page sheet, or handed to the opener set with setPageOpener.
    explicit FileManagerSection(std::function<QWidget*()> makePage = {}, QWidget* parent = nullptr);

    void setPageMaker(std::function<QWidget*()> makePage) { makePage_ = std::move(makePage); }
    void setPageOpener(std::function<void(QWidget* page)> opener) { openPage_ = std::move(opener); }
    SettingsEntryTile* filesTile() const { return tile_; }

public Q_SLOTS:
    void openFiles();

Q_SIGNALS:
    // The tile was tapped (also when no page is known yet).
    void openRequested();

private:
    std::function<QWidget*()> makePage_;
    std::function<void(QWidget*)> openPage_;
    SettingsEntryTile* tile_;
};
