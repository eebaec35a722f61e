#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class PageLayer;
} // namespace ui

// The page that walks a new user to a working DeepSeek API key in four illustrated steps
// (register and verify, create a key, paste it here, top up), with the sign-in page one tap
// away. Editions without tutorial links show a short plain help text instead.
class ApiTutorialScreen : public QWidget {
    Q_OBJECT
public:
    explicit ApiTutorialScreen(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Pushes the page over `context` with the title the edition calls for.
    static ui::PageLayer* push(QWidget* context, di::ProviderContainer* container);
    static QString title(di::ProviderContainer* container);

    // The DeepSeek platform's sign-in page.
    static QUrl registrationUrl();

    // Opens `address` in the browser; when that fails it goes to the clipboard and the user is
    // told so.
    void openLink(const QUrl& address);
    void copyUrl();

    ui::Button* openButton() const { return open_; }
    ui::Button* copyButton() const { return copy_; }

private:
    void buildTutorial(class QVBoxLayout* column);
    void buildShortHelp(QVBoxLayout* column);

    di::ProviderContainer* container_;
    ui::Button* open_ = nullptr;
    ui::Button* copy_ = nullptr;
};
