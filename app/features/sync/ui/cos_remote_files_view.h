#pragma once

#include "features/settings/ui/settings_section.h"
#include "sync/cos_object.h"

#include <QAbstractButton>
#include <QList>
#include <QString>

class CosRemoteListing;
class QVBoxLayout;

namespace ui {
class Button;
class Label;
} // namespace ui

// The section "云端文件" of the cloud-sync panel: the bucket's objects grouped by folder, each
// with merge, download and delete buttons, and the multi-select mode with its range separators
// and selection bar. It draws the panel's listing state and changes only the selection and the
// folded folders itself; everything that reaches the network is asked of the panel.
class CosRemoteFilesView : public SettingsSection {
    Q_OBJECT
public:
    explicit CosRemoteFilesView(CosRemoteListing* state, QWidget* parent = nullptr);

    // Draws the state again: the rows anew when the listing or the folded folders changed,
    // else only their marks, buttons and separators.
    void refresh(bool busy);

    // The second line of an object's row: file name, size in KB and the local upload time.
    static QString detailOf(const CosObject& object);

Q_SIGNALS:
    // A row's action on the listing's object at `position`, with the button pressed for it
    // (which shows the action busy).
    void mergeRequested(int position, QAbstractButton* pressed);
    void downloadRequested(int position, QAbstractButton* pressed);
    void deleteRequested(int position, QAbstractButton* pressed);
    void deleteSelectedRequested(QAbstractButton* pressed);
    // The selection or the folded folders changed here.
    void stateChanged();

private:
    void rebuildRows();
    void changed();

    CosRemoteListing* state_;
    bool busy_ = false;
    ui::Button* startSelecting_;
    QVBoxLayout* rows_;
    // The object rows and the separators around them, as built last.
    QList<QWidget*> objectRows_;
    QList<QWidget*> strips_;
    QWidget* selectionBar_;
    ui::Label* selectedCount_;
    ui::Button* deleteSelected_;
    // What the rows on screen were built from.
    QStringList builtKeys_;
    QStringList builtCollapsed_;
    bool builtLoaded_ = false;
    bool built_ = false;
};
