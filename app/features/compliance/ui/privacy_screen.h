#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class LegalMarkdownBody;
class QVBoxLayout;
namespace di {
class ProviderContainer;
}
namespace ui {
class Label;
class ListRow;
class Spinner;
} // namespace ui

// The page "隐私与数据": the consent switches (in an edition with per-recipient consent), the
// online privacy policy and support rows (when the build has those addresses), and the
// privacy policy text, in one scrolling column.
class PrivacyScreen : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyScreen(di::ProviderContainer* container, QWidget* parent = nullptr);

    // None when the build has no such page.
    ui::ListRow* policyRow() const { return policyRow_; }
    ui::ListRow* supportRow() const { return supportRow_; }
    // The policy text once loaded, or none.
    LegalMarkdownBody* policyBody() const { return body_; }
    // "无法读取隐私政策" once loading failed, or none.
    ui::Label* failureLabel() const { return failure_; }
    bool isLoading() const { return spinner_ != nullptr; }

private:
    QCoro::Task<void> loadText();

    di::ProviderContainer* container_;
    QVBoxLayout* textColumn_;
    ui::ListRow* policyRow_ = nullptr;
    ui::ListRow* supportRow_ = nullptr;
    ui::Spinner* spinner_ = nullptr;
    LegalMarkdownBody* body_ = nullptr;
    ui::Label* failure_ = nullptr;
};
