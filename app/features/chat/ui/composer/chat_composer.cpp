/*
 * Builds the input area and turns its clicks into signals, leaving every decision to the owner.
 * State flows the other way through the setters, which change the widgets without emitting these
 * signals. The row of tools adapts to the width on each resize. Child widgets are parented to the
 * composer, so Qt deletes them with it.
 */
#include "features/chat/ui/composer/chat_composer.h"

#include "ui/button.h"
#include "ui/chip.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/text_area.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ChatComposer::ChatComposer(QWidget* parent)
    : QWidget(parent)
    , thinking_(new ui::Chip(QStringLiteral("深度思考"), ui::Chip::Kind::toggle, this))
    , search_(new ui::Chip(QStringLiteral("联网搜索"), ui::Chip::Kind::toggle, this))
    , image_(new ui::IconButton(ui::Icon::image, QStringLiteral("添加图片"), this))
    , file_(new ui::IconButton(ui::Icon::attach, QStringLiteral("添加文件"), this))
    , browser_(new ui::IconButton(ui::Icon::folder, {}, this))
    , settings_(new ui::IconButton(ui::Icon::tune, QStringLiteral("会话设置（含上下文压缩）"), this))
    , field_(new ui::TextArea({}, this))
    , send_(new ui::Button({}, ui::Button::Kind::filled, this))
    , stop_(new ui::Button({}, ui::Button::Kind::danger, this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(8);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(8);
    thinking_->setIcon(ui::Icon::thinking);
    search_->setIcon(ui::Icon::web);
    thinking_->setCheckable(true);
    search_->setCheckable(true);
    tools->addWidget(thinking_);
    tools->addWidget(search_);
    tools->addSpacing(4);
    tools->addWidget(image_);
    tools->addWidget(file_);
    tools->addWidget(browser_);
    tools->addStretch(1);
    tools->addWidget(settings_);
    column->addLayout(tools);

    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    field_->setPlaceholder(QStringLiteral("输入消息…"));
    field_->setLineRange(1, 4);
    field_->setSubmitOnEnter(true);
    field_->editor()->setContextMenuPolicy(Qt::NoContextMenu);
    // Tab moves the focus on instead of inserting a tab character, so the keyboard can leave the
    // field.
    field_->editor()->setTabChangesFocus(true);
    field_->editor()->setAccessibleName(QStringLiteral("输入消息"));
    // Bottom alignment keeps the buttons level with the last line while the field grows from one
    // line to four.
    input->addWidget(field_, 1, Qt::AlignBottom);
    // Both buttons have the same fixed size and one is hidden at a time, so swapping them does not
    // change the field's width.
    for (ui::Button* b : { send_, stop_ }) {
        b->setFixedSize(40, 40);
        input->addWidget(b, 0, Qt::AlignBottom);
    }
    send_->setIcon(ui::Icon::send);
    send_->setToolTip(QStringLiteral("发送"));
    send_->setAccessibleName(QStringLiteral("发送"));
    stop_->setIcon(ui::Icon::stop);
    stop_->setToolTip(QStringLiteral("停止生成"));
    stop_->setAccessibleName(QStringLiteral("停止生成"));
    stop_->hide();
    column->addLayout(input);

    // The chips show the chat state, which the controller flips: a click only asks.
    connect(thinking_, &QAbstractButton::clicked, this, [this] {
        // Qt has already flipped a checkable button when clicked arrives, so this flips it back.
        // The chip changes for good only when the owner calls setThinking(); without this line it
        // would show a state the owner may not have accepted.
        thinking_->setChecked(!thinking_->isChecked());
        Q_EMIT toggleThinking();
    });
    connect(search_, &QAbstractButton::clicked, this, [this] {
        // Undone for the same reason as above, until setWebSearch() confirms it.
        search_->setChecked(!search_->isChecked());
        Q_EMIT toggleWebSearch();
    });
    connect(image_, &QAbstractButton::clicked, this, &ChatComposer::addImage);
    connect(file_, &QAbstractButton::clicked, this, &ChatComposer::addFile);
    connect(browser_, &QAbstractButton::clicked, this, &ChatComposer::openAttachments);
    connect(settings_, &QAbstractButton::clicked, this, &ChatComposer::openSettings);
    connect(send_, &QAbstractButton::clicked, this, &ChatComposer::send);
    connect(stop_, &QAbstractButton::clicked, this, &ChatComposer::stop);
    // Enter goes through the same signal as the button, but only while the field is enabled, so it
    // cannot send during a reply.
    connect(field_, &ui::TextArea::submitted, this, [this] {
        if (field_->isEnabled())
            Q_EMIT send();
    });
    // The attachments button was created without a tooltip; this gives it the text and the badge
    // for zero files.
    setPendingAttachments(0);
}

QString ChatComposer::text() const
{
    return field_->text();
}

void ChatComposer::setText(const QString& text)
{
    field_->setText(text);
    // textCursor() returns a copy, so moving it has no effect until it is set back. The end
    // position lets the user go on typing after the inserted text.
    QTextCursor cursor = field_->editor()->textCursor();
    cursor.movePosition(QTextCursor::End);
    field_->editor()->setTextCursor(cursor);
}

void ChatComposer::clear()
{
    field_->setText({});
}

void ChatComposer::focusField()
{
    field_->editor()->setFocus(Qt::OtherFocusReason);
}

void ChatComposer::setThinking(bool on)
{
    thinking_->setChecked(on);
}

void ChatComposer::setWebSearch(bool on)
{
    search_->setChecked(on);
}

// Swaps the composer between its two modes: while sending, the field is disabled and stop takes
// the place of send.
void ChatComposer::setSending(bool sending)
{
    const bool hadFocus = field_->editor()->hasFocus();
    field_->setEnabled(!sending);
    send_->setVisible(!sending);
    stop_->setVisible(sending);
    if (!sending && hadFocus)
        focusField();
}

// The count appears in both the badge and the tooltip, so they are updated together here.
void ChatComposer::setPendingAttachments(int count)
{
    browser_->setBadge(count);
    browser_->setToolTip(QStringLiteral("附件管理（待发送 %1 个）").arg(count));
}

void ChatComposer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToolRow();
}

// Decides between full and compact chips for the whole row at once. It adds up the chips' full
// widths, not their present ones, so shrinking them cannot make the row seem to fit and switch
// them back.
void ChatComposer::fitToolRow()
{
    const QMargins margins = layout()->contentsMargins();
    int needed = thinking_->fullWidth() + search_->fullWidth() + 4;
    int items = 2;
    for (const QWidget* w : { static_cast<QWidget*>(image_), static_cast<QWidget*>(file_),
             static_cast<QWidget*>(browser_), static_cast<QWidget*>(settings_) }) {
        needed += w->sizeHint().width();
        ++items;
    }
    // Six widgets allow for seven gaps of 8 px, 56 px in all, besides the 4 px of extra space
    // counted above. With 16-px margins on both sides, a need of 500 px turns compact below a
    // composer width of 532.
    needed += (items + 1) * 8;
    const bool compact = width() - margins.left() - margins.right() < needed;
    thinking_->setCompact(compact);
    search_->setCompact(compact);
}

void ChatComposer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ui::color(ui::ColorRole::surface));
    // The 1-px line along the top edge separates the composer from the chat above it.
    p.fillRect(QRect(0, 0, width(), 1), ui::color(ui::ColorRole::outline));
}
