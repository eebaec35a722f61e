#pragma once

#include "data/models/compaction_view.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class SharedPreferences;
namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class Label;
} // namespace ui

// The strip at the top of the compression sheet when another device sent a compaction view of
// this conversation that differs from ours (the sync leaves it under
// "morrowick.view_conflict.<id>"): the user keeps ours or adopts theirs. Takes no space while
// there is nothing to settle or the entry cannot be read.
class ViewConflictBanner : public QWidget {
    Q_OBJECT
public:
    ViewConflictBanner(di::ProviderContainer* container, QString conversationId, QWidget* parent = nullptr);

    static QString preferenceKey(const QString& conversationId);
    // The other device's view left for the conversation, none when none is; throws when the
    // entry cannot be read. Its times are held as those of any row from elsewhere
    // (OutsideStamps): a package may bring the entry from a device whose clock runs ahead, and
    // the view adopted is stored with them.
    static std::optional<CompactionView> storedView(
        const SharedPreferences& prefs, const QString& conversationId);
    // "另一台设备也压缩过这个对话（折叠 N 条，yyyy-MM-dd HH:mm）。两边的折叠范围不同，请选一边：".
    static QString textFor(const CompactionView& other);

    bool isLoaded() const { return loaded_; }
    const std::optional<CompactionView>& otherView() const { return other_; }
    ui::Button* keepButton() const { return keep_; }
    ui::Button* adoptButton() const { return adopt_; }
    ui::Label* textLabel() const { return text_; }

    // Settles the conflict; adopting stores the other view in place of ours.
    QCoro::Task<void> resolve(bool adopt);

Q_SIGNALS:
    void loadedChanged();
    // The other device's view is now the conversation's (the sheet measures again).
    void adopted();
    void resolved();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();
    void refresh();

    di::ProviderContainer* container_;
    QString conversationId_;
    std::optional<CompactionView> other_;
    bool loaded_ = false;
    ui::Label* text_;
    ui::Button* keep_;
    ui::Button* adopt_;
};
