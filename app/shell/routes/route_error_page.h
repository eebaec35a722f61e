#pragma once

#include <QWidget>

class QLabel;

// Shown for a location that no route serves.
class RouteErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit RouteErrorPage(const QString& location, QWidget* parent = nullptr);

    QString text() const;

private:
    QLabel* label_;
};
