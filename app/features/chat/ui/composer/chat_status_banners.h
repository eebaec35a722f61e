#pragma once

#include <QWidget>

#include <optional>

namespace ui {
class LinearProgress;
}
class NoticeBox;
class ErrorBox;

// The strips of the last send above the composer, each only when present: the error (stays
// until a new send clears it), the notice (swiped away to either side), and a thin progress
// bar while sending.
class ChatStatusBanners : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusBanners(QWidget* parent = nullptr);

    void setState(const std::optional<QString>& error, const std::optional<QString>& notice, bool sending);

    QString errorText() const;
    QString noticeText() const;
    bool showsProgress() const;
    // Swipes the notice away as a horizontal drag would (tests).
    void dismissNotice();

Q_SIGNALS:
    void noticeDismissed();

private:
    ErrorBox* error_;
    NoticeBox* notice_;
    ui::LinearProgress* progress_;
};

// The one-line budget report of the last send: a small icon and the summary, cut with "…".
class ChatBudgetHint : public QWidget {
    Q_OBJECT
public:
    explicit ChatBudgetHint(QWidget* parent = nullptr);
    void setSummary(const QString& summary);
    QString summary() const { return summary_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString summary_;
};
