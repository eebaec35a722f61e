#pragma once

#include <QProxyStyle>

namespace ui {

// The application's style with one change for password fields: the mask is a bullet "•".
// The platform's mask "●" is a full-width glyph in the CJK font, as big as a Chinese character,
// and a row of them looks shouted.
class PasswordMaskStyle : public QProxyStyle {
    Q_OBJECT
public:
    // One for the application, made on first use and owned by it.
    static PasswordMaskStyle* instance();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
        QStyleHintReturn* returnData = nullptr) const override;

private:
    PasswordMaskStyle();
};

} // namespace ui
