#pragma once

#include <QString>
#include <QWidget>

#include <optional>

// A round avatar: the picture at `path` cropped to the circle, or the default when there is no
// path or the file is gone or not a readable image. The user's default is the app icon on the
// primary colour (a white person when the icon cannot be loaded); an AI's is the whale on the
// soft primary colour.
class AvatarCircle : public QWidget {
    Q_OBJECT
public:
    enum class Fallback { user, ai };

    explicit AvatarCircle(Fallback fallback, int diameter = 48, QWidget* parent = nullptr);

    void setPath(const std::optional<QString>& path);
    const std::optional<QString>& path() const { return path_; }
    // The picture from the path is shown (not the default).
    bool showsPicture() const;

    QSize sizeHint() const override { return { diameter_, diameter_ }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fallback fallback_;
    int diameter_;
    std::optional<QString> path_;
};
