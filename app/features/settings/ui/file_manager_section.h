#pragma once

#include <QWidget>

#include <functional>

// The block "文件管理" of the global settings: the way to the page of archived copies of sent
// attachments.
class FileManagerSection : public QWidget {
    Q_OBJECT
public:
    // `makePage` builds the file manager page; it is shown in a full-height sheet, or handed to
    // the opener set with setPageOpener.
    explicit FileManagerSection(std::function<QWidget*()> makePage = {}, QWidget* parent = nullptr);

    void setPageOpener(std::function<void(QWidget* page)> opener) { openPage_ = std::move(opener); }

public Q_SLOTS:
    void openFiles();

Q_SIGNALS:
    // The tile was tapped (also when no page is known).
    void openRequested();

private:
    std::function<QWidget*()> makePage_;
    std::function<void(QWidget*)> openPage_;
};
