#pragma once

#include <QWidget>

#include <functional>

class LegalMarkdownBody;
namespace ui {
class Button;
class CheckBox;
class Spinner;
} // namespace ui

// The card of the agreement gate (at most 480 × 560): a gavel and "用户协议与免责声明" at the
// top, the agreement text scrolling in the middle (a spinner until it has loaded), and at the
// bottom the confirmation box, the accept button (only with the box ticked and the text
// loaded) and, when the edition allows it, "不同意，退出软件". There is no other way out.
class AgreementDialog : public QWidget {
    Q_OBJECT
public:
    AgreementDialog(bool allowExit, QWidget* parent = nullptr);

    // An empty text shows the spinner and keeps the accept button off.
    void setDisclaimerText(const QString& text);
    QString disclaimerText() const { return text_; }

    ui::CheckBox* confirmBox() const { return confirm_; }
    ui::Button* acceptButton() const { return accept_; }
    // None when the edition does not offer it.
    ui::Button* exitButton() const { return exit_; }
    LegalMarkdownBody* body() const { return body_; }
    ui::Spinner* spinner() const { return spinner_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void acceptRequested();
    void exitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QString text_;
    ui::CheckBox* confirm_;
    ui::Button* accept_;
    ui::Button* exit_ = nullptr;
    LegalMarkdownBody* body_;
    ui::Spinner* spinner_;
    QWidget* loading_;
};
