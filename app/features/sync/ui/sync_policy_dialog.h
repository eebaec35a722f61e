#pragma once

#include "sync/sync_policy.h"

#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;
class SyncPolicyRequest;

// The card of one sync-policy question: where it comes from, what clashes or failed, and the
// four policies to choose from. A choice is final at once.
class SyncPolicyDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 460;
    static constexpr int kMaxHeight = 620;

    explicit SyncPolicyDialog(std::shared_ptr<SyncPolicyRequest> request, QWidget* parent = nullptr);

    const std::shared_ptr<SyncPolicyRequest>& request() const { return request_; }
    // The option of a policy, for keyboard focus and tests.
    QWidget* option(SyncPolicy policy) const;
    // Puts the keyboard on an option and scrolls it into view.
    void focusOption(SyncPolicy policy, Qt::FocusReason reason);
    // The size it takes within `available`.
    QSize sizeWithin(const QSize& available) const;

Q_SIGNALS:
    void chosen(SyncPolicy policy);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<SyncPolicyRequest> request_;
    QWidget* options_[4] = {};
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

// One policy to choose: icon, label, the data-loss tag for the overwrites, and its description.
class SyncPolicyOption : public QWidget {
    Q_OBJECT
public:
    explicit SyncPolicyOption(SyncPolicy policy, QWidget* parent = nullptr);
    SyncPolicy policy() const { return policy_; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    SyncPolicy policy_;
    bool hovered_ = false;
    bool pressed_ = false;
};
