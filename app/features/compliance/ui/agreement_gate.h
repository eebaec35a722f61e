#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class AgreementDialog;
namespace di {
class ProviderContainer;
}

// The layer over every page (and every sheet or dialog opened from one) that holds the user
// at the agreement until this build's version has been accepted. While the flag reads false it
// covers the window with a faint danger-coloured backdrop that takes every click, keeps the
// keyboard and the page's shortcuts away from what lies below, and centres the agreement card;
// otherwise (accepted, still reading, or unreadable) it is hidden. Start-up and sync go on
// underneath.
class AgreementGate : public QWidget {
    Q_OBJECT
public:
    explicit AgreementGate(di::ProviderContainer* container, QWidget* parent = nullptr);
    ~AgreementGate() override;

    // Reads the flag and the text and covers the window if the flag reads false; until then
    // the gate stays out of the way. The root calls it once its first frame is on screen, so
    // a first start shows the window at once and the card follows. Calls after the first do
    // nothing.
    void start();
    // Whether the gate covers the window now.
    bool isBlocking() const;
    // The card while the gate is shown; a new one each time it appears.
    AgreementDialog* dialog() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> readAccepted();
    QCoro::Task<void> readDisclaimer();
    QCoro::Task<void> accept();
    void exitApp();
    void applyAccepted(std::optional<bool> accepted);
    void placeDialog();
    bool isInside(const QObject* object) const;
    bool liesAbove(const QWidget* widget) const;

    di::ProviderContainer* container_;
    std::optional<bool> accepted_;
    QString disclaimer_;
    QPointer<AgreementDialog> dialog_;
    quint64 reading_ = 0;
    bool started_ = false;
};
