#pragma once

#include "data/models/conflict_merge_strategy.h"
#include "data/models/conflict_record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;
namespace ui {
class Button;
class Card;
class IconButton;
class Label;
class LinearProgress;
} // namespace ui

// The content of the sheet where all pending message conflicts are settled at once: this
// device's versions, the other device's, both, or later. It shows the list it was opened with
// and never touches a store: the two callbacks do the work. Closes its bottom sheet when done.
class ConflictResolutionSheet : public QWidget {
    Q_OBJECT
public:
    enum class Action { local, remote, merge, defer };
    struct Callbacks {
        // Settles every conflict by the strategy; answers how many were settled.
        std::function<QCoro::Task<int>(ConflictMergeStrategy)> onResolve;
        std::function<QCoro::Task<void>()> onDefer;
    };

    ConflictResolutionSheet(QList<ConflictRecord> conflicts, Callbacks callbacks, QWidget* parent = nullptr);

    // The pending records among those given.
    const QList<ConflictRecord>& pending() const { return pending_; }
    bool isBusy() const { return busy_; }
    QString errorText() const { return error_; }
    QString progressText() const { return progress_; }

    // Parts, for tests.
    ui::Card* choiceCard(Action action) const;
    ui::IconButton* closeButton() const { return close_; }
    ui::Button* laterButton() const { return later_; }
    QString explanationText() const;
    // The visible texts of the sheet, joined by newlines (tests).
    QString visibleText() const;

    QCoro::Task<void> decide(Action action);

Q_SIGNALS:
    void done();

private:
    void build();
    void refresh();
    QWidget* buildDiffSection();
    void closeSheet();

    QList<ConflictRecord> pending_;
    Callbacks callbacks_;
    bool busy_ = false;
    QString error_;
    QString progress_;

    ui::IconButton* close_ = nullptr;
    ui::Label* explanation_ = nullptr;
    QList<ui::Card*> cards_;
    ui::Label* errorLabel_ = nullptr;
    QWidget* busyRow_ = nullptr;
    ui::Label* progressLabel_ = nullptr;
    ui::LinearProgress* progressBar_ = nullptr;
    ui::Button* later_ = nullptr;
};
