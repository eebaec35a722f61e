/*
 * Shows one centred, wrapped text that names the location it was given.
 */
#include "shell/routes/route_error_page.h"

#include <QLabel>
#include <QVBoxLayout>

RouteErrorPage::RouteErrorPage(const QString& location, QWidget* parent)
    : QWidget(parent)
    , label_(new QLabel(QStringLiteral("页面未找到: ") + location, this))
{
    setAutoFillBackground(true);
    label_->setAlignment(Qt::AlignCenter);
    // Plain text keeps markup-like characters in the location visible as typed, since QLabel
    // otherwise detects rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
}

QString RouteErrorPage::text() const
{
    return label_->text();
}
