/*
 * Builds the widgets for one pairing state, once, in the constructor: std::visit picks the builder
 * for the state held, and that builder fills the vertical layout installed just before. Nothing
 * here updates a built view, so another state needs another view. Builders that offer controls
 * make them through addButton, which ties the click to one of the view's signals and records the
 * button for lookup. No builder acts on the pairing itself; a click only goes out as a signal for
 * the owner to handle.
 */
#include "features/sync/ui/pairing_state_view.h"

#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/spinner.h"
#include "ui/tinted_box.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

ui::Label* codeLabel(const QString& code)
{
    auto* label = new ui::Label(code, ui::TextStyle::titleLarge, ui::ColorRole::primary);
    label->setObjectName(QStringLiteral("PairingCode"));
    // font() gives a copy, so the changes take effect only through setFont below. The absolute
    // spacing adds 8 pixels to each character, about 48 for a six-digit code, and wrapping is off
    // so that the widened code stays on one line.
    QFont font = label->font();
    font.setPixelSize(34);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    return label;
}

// The digits both users compare before either confirms: a device in between shows each side
// other digits.
ui::Card* comparisonBox(const QString& code)
{
    auto* box = new ui::Card;
    box->setObjectName(QStringLiteral("ComparisonBox"));
    box->setTone(ui::Card::Tone::soft);
    box->setPadding(12);
    // Both halves use the same cut, so no digit is lost or doubled: "482913" becomes "482 913". A
    // code of three characters or fewer would keep them all and end in a space.
    const QString grouped = code.left(3) + QLatin1Char(' ') + code.mid(3);
    auto* text
        = new ui::Label(QStringLiteral("核对码：") + grouped + QStringLiteral("，请确认两台设备显示相同"),
            ui::TextStyle::titleSmall, ui::ColorRole::primary);
    text->setObjectName(QStringLiteral("ComparisonCode"));
    text->setWordWrap(true);
    box->column()->addWidget(text);
    return box;
}

} // namespace

// The view keeps its own copy of the state, so the caller's object may change or go away
// afterwards. The column has to be installed before the visit, because the builders reach it
// through layout().
PairingStateView::PairingStateView(const PairingState& state, QWidget* parent)
    : QWidget(parent)
    , state_(state)
{
    setObjectName(QStringLiteral("PairingStateView_") + pairingStateName(state));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Only the branch that fits the held type is compiled for it, which lets each builder take its
    // own state type. The final else takes whatever is not named above, so a new alternative in
    // PairingState needs its own branch here; without one it is passed to buildRejected and does
    // not compile unless it converts to PairingRejected.
    std::visit(
        [this](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, PairingIdle>)
                buildIdle();
            else if constexpr (std::is_same_v<S, PairingWorking>)
                buildWorking(s);
            else if constexpr (std::is_same_v<S, PairingCodeGenerated>)
                buildCode(s);
            else if constexpr (std::is_same_v<S, PairingAwaitingPeerConfirm>)
                buildAwaiting(s);
            else if constexpr (std::is_same_v<S, PairingPaired>)
                buildPaired(s);
            else
                buildRejected(s);
        },
        state_);
}

QList<ui::Button*> PairingStateView::buttons() const
{
    return buttons_;
}

// Compares the whole visible caption, so rewording a button also changes what callers must pass.
// Returns null when the state offers no such button, as with "取消" before this user has confirmed.
ui::Button* PairingStateView::button(const QString& text) const
{
    for (ui::Button* b : buttons_) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The kind travels as an int because the header only forward-declares ui::Button and cannot name
// its nested Kind; callers cast it to int and it is cast back here. The click is connected
// straight to the given signal, which drops the checked flag. The button is returned without a
// parent, so the caller must add it to a layout.
ui::Button* PairingStateView::addButton(const QString& text, int kind, void (PairingStateView::*signal)())
{
    auto* button = new ui::Button(text, ui::Button::Kind(kind));
    connect(button, &QAbstractButton::clicked, this, signal);
    buttons_.append(button);
    return button;
}

void PairingStateView::buildIdle()
{
    // layout() returns a plain QLayout; the cast holds because the constructor installs a
    // QVBoxLayout and nothing replaces it.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addWidget(new ui::Label(QStringLiteral("作为 A 端生成配对码："), ui::TextStyle::body));
    ui::Button* generate = addButton(
        QStringLiteral("生成配对码"), int(ui::Button::Kind::filled), &PairingStateView::generateRequested);
    generate->setIcon(ui::Icon::key);
    generate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(generate);
}

// Offers no control, so buttons() stays empty for this state. The message takes the stretch and
// may run over several lines while the spinner stays level with the first.
void PairingStateView::buildWorking(const PairingWorking& working)
{
    auto* box = new ui::Card;
    box->setTone(ui::Card::Tone::soft);
    box->setPadding(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new ui::Spinner(18), 0, Qt::AlignTop);
    auto* message = new ui::Label(working.message, ui::TextStyle::bodySmall);
    message->setObjectName(QStringLiteral("PairingMessage"));
    row->addWidget(message, 1);
    box->column()->addLayout(row);
    layout()->addWidget(box);
}

// Also without controls: the code is shown and the next step comes from the pairing, not from a
// click in this view.
void PairingStateView::buildCode(const PairingCodeGenerated& generated)
{
    auto* box = new ui::Card;
    box->setTone(ui::Card::Tone::soft);
    box->setPadding(20);
    box->column()->setSpacing(12);
    auto* lead = new ui::Label(QStringLiteral("把此配对码告诉对方："), ui::TextStyle::body);
    lead->setAlignment(Qt::AlignCenter);
    box->column()->addWidget(lead);
    box->column()->addWidget(codeLabel(generated.code));
    auto* wait = new ui::Label(
        QStringLiteral("等待对方连接并确认…"), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    wait->setAlignment(Qt::AlignCenter);
    box->column()->addWidget(wait);
    layout()->addWidget(box);
}

// confirmedHere picks the lower half: true gives the waiting row with "取消" alone, whatever
// confirmedThere says; false gives "确认配对" and "拒绝", with confirmedThere only showing or hiding the
// note above them.
void PairingStateView::buildAwaiting(const PairingAwaitingPeerConfirm& awaiting)
{
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addWidget(new ui::Label(QStringLiteral("对方请求配对："), ui::TextStyle::body));
    auto* card = new ui::Card;
    card->setObjectName(QStringLiteral("PeerCard"));
    card->column()->setSpacing(4);
    auto* name = new ui::Label(awaiting.peer.deviceName, ui::TextStyle::titleSmall);
    name->setObjectName(QStringLiteral("PeerName"));
    card->column()->addWidget(name);
    card->column()->addWidget(new ui::Label(QStringLiteral("设备 ID: ") + awaiting.peer.deviceId,
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
    column->addWidget(card);
    // With no digits there is nothing to compare, so the box is left out instead of showing its
    // prompt around a blank.
    if (!awaiting.comparisonCode.isEmpty())
        column->addWidget(comparisonBox(awaiting.comparisonCode));

    if (awaiting.confirmedHere) {
        // Our answer is sent; the other user still has to confirm, or this one may call it off.
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new ui::Spinner(16));
        auto* note = new ui::Label(QStringLiteral("已确认，等待对方确认…"), ui::TextStyle::bodySmall);
        note->setObjectName(QStringLiteral("PairingNote"));
        row->addWidget(note, 1);
        column->addLayout(row);
        ui::Button* cancel = addButton(
            QStringLiteral("取消"), int(ui::Button::Kind::outlined), &PairingStateView::cancelRequested);
        column->addWidget(cancel, 0, Qt::AlignLeft);
        // Leaving here keeps confirm and reject out of a view whose user has already answered.
        return;
    }
    // The line that says the other side confirmed holds its room from the start, so the buttons
    // below never move under the pointer when it appears.
    auto* note = new ui::Label(
        QStringLiteral("对方已确认，请确认配对"), ui::TextStyle::bodySmall, ui::ColorRole::primary);
    note->setObjectName(QStringLiteral("PairingNote"));
    // sizePolicy() returns a copy, so it has to be set on the label again. A view built with
    // confirmedThere false and one built with it true then place their buttons at the same height.
    QSizePolicy keepRoom = note->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    note->setSizePolicy(keepRoom);
    note->setVisible(awaiting.confirmedThere);
    column->addWidget(note);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Creation order is the order buttons() reports, so confirm comes before reject there as on
    // screen. The equal stretch and expanding width split the row in half.
    ui::Button* confirm = addButton(
        QStringLiteral("确认配对"), int(ui::Button::Kind::filled), &PairingStateView::confirmRequested);
    ui::Button* reject = addButton(
        QStringLiteral("拒绝"), int(ui::Button::Kind::outlined), &PairingStateView::rejectRequested);
    confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    reject->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(confirm, 1);
    row->addWidget(reject, 1);
    column->addLayout(row);
}

void PairingStateView::buildPaired(const PairingPaired& paired)
{
    auto* box = new ui::TintedBox(ui::successColor);
    box->setObjectName(QStringLiteral("PairedBox"));
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* check = new ui::IconView(ui::Icon::success, ui::ColorRole::primary, 20);
    check->setFixedColor(ui::successColor());
    head->addWidget(check);
    auto* title = new ui::Label(QStringLiteral("配对成功"), ui::TextStyle::titleSmall);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    head->addWidget(title, 1);
    box->column()->addLayout(head);
    box->column()->addWidget(
        new ui::Label(QStringLiteral("已配对设备: ") + paired.device.deviceName, ui::TextStyle::bodySmall));
    layout()->addWidget(box);
    // Emits the same signal as the retry button of the rejected state, so one handler of
    // resetRequested serves both.
    ui::Button* again = addButton(
        QStringLiteral("重新配对"), int(ui::Button::Kind::text), &PairingStateView::resetRequested);
    // Stretch and alignment are parameters of the box layout's addWidget, hence the cast here and
    // not for the box above. AlignLeft keeps the button at its own width instead of filling the
    // column.
    static_cast<QVBoxLayout*>(layout())->addWidget(again, 0, Qt::AlignLeft);
}

void PairingStateView::buildRejected(const PairingRejected& rejected)
{
    auto* box = new ui::Card;
    box->setObjectName(QStringLiteral("RejectedBox"));
    box->setTone(ui::Card::Tone::danger);
    box->setPadding(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new ui::IconView(ui::Icon::error, ui::ColorRole::danger, 20), 0, Qt::AlignTop);
    auto* reason = new ui::Label(rejected.reason, ui::TextStyle::bodySmall);
    reason->setObjectName(QStringLiteral("PairingReason"));
    // Lets the user select the reason and copy it, for instance into a message asking for help.
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(reason, 1);
    box->column()->addLayout(row);
    layout()->addWidget(box);
    ui::Button* retry = addButton(
        QStringLiteral("重试"), int(ui::Button::Kind::outlined), &PairingStateView::resetRequested);
    retry->setIcon(ui::Icon::refresh);
    static_cast<QVBoxLayout*>(layout())->addWidget(retry, 0, Qt::AlignLeft);
}
