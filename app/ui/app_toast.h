#pragma once

#include <QFrame>
#include <QString>

#include <chrono>

class QLabel;

// One message card over every page. Created through showAppToast.
class AppToast : public QFrame {
    Q_OBJECT
public:
    AppToast(QWidget* host, const QString& message, bool error, bool snackBar);

    QString message() const;
    bool isError() const { return error_; }
    bool isSnackBar() const { return snackBar_; }

    // The toast on screen inside `host`, if any.
    static AppToast* current(QWidget* host);

    // Marks the widget under which toasts are laid as cards over everything else.
    static void markOverlayHost(QWidget* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    void restyle();

    QLabel* label_;
    bool error_;
    bool snackBar_;
};

// Tells the user something: removes the toast on screen, if any, and shows this message above
// all pages for `duration` (a card at the top; at the bottom, as a snack bar, when the widget
// is not inside the app's root view). Never fails.
void showAppToast(QWidget* context, const QString& message,
    std::chrono::milliseconds duration = std::chrono::seconds(5), bool error = false);
