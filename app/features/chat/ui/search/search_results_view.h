#pragma once

#include "base/live_value.h"
#include "data/models/search_group.h"

#include <QHash>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

namespace di {
class ProviderContainer;
}
namespace ui {
class Label;
class Spinner;
} // namespace ui
class QStackedLayout;
class QVBoxLayout;
class SearchGroupCard;

// The message search results that the shell shows in place of the conversation list while its
// search field holds text: a summary line and one card per conversation, newest first. Which
// cards are open and which hit each shows survive a change of the query.
class SearchResultsView : public QWidget {
    Q_OBJECT
public:
    using JumpAction = std::function<void(const QString& conversationId, const QString& messageId)>;

    SearchResultsView(
        di::ProviderContainer* container, QString query, JumpAction onJump, QWidget* parent = nullptr);
    ~SearchResultsView() override;

    QString query() const { return query_; }
    // A new query (trimmed, lower case): the results are read anew; open cards stay open.
    Q_INVOKABLE void setQuery(const QString& query);

    // What is shown, for the shell's tests and the benchmark.
    bool isLoading() const;
    QString messageText() const;
    QString summaryText() const;
    QList<SearchGroupCard*> cards() const;
    const QList<SearchGroup>& groups() const { return groups_; }

    void toggle(const QString& conversationId);
    void next(const QString& conversationId);
    void previous(const QString& conversationId);

Q_SIGNALS:
    // The results on screen changed (a new value, an error, or a redraw).
    void shown();

private:
    void watch();
    void onChanged();
    void redraw(bool all);
    void appendCards(int count);
    void scheduleMore();
    int clampedCursor(const SearchGroup& group) const;
    const SearchGroup* groupOf(const QString& conversationId) const;

    di::ProviderContainer* container_;
    QString query_;
    JumpAction onJump_;
    std::shared_ptr<LiveValue<QList<SearchGroup>>> live_;
    QMetaObject::Connection connection_;
    QList<SearchGroup> groups_;
    QSet<QString> open_;
    QHash<QString, int> cursors_;

    QStackedLayout* stack_;
    ui::Spinner* spinner_;
    ui::Label* message_;
    QWidget* list_;
    QVBoxLayout* listColumn_;
    ui::Label* summary_ = nullptr;
    QList<SearchGroupCard*> cards_;
    int built_ = 0;
    int generation_ = 0;
};
