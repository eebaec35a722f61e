// Renders the kit on a 1280 × 720 page in both palettes (and at 150 %) and checks what a user
// would see in each picture: overlays whole inside the window, no wrapped text cut short, every
// text standing out from what lies under it. The pictures are kept under the grab folder for
// people to look at; nothing is compared with a stored picture.
#include "kit_fixture.h"
#include "support/contrast.h"
#include "support/qt_helpers.h"
#include "ui/app_icon.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/check_box.h"
#include "ui/chip.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/list_row.h"
#include "ui/popup_menu.h"
#include "ui/progress_dialog.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/slider.h"
#include "ui/spinner.h"
#include "ui/text_area.h"
#include "ui/text_edit_dialog.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"
#include "ui/warning_strip.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;
using namespace ui;

// The new layout belongs to `column` as soon as it is added; callers just fill it, and most end
// with a stretch that keeps the widgets at their own width on the left.
QHBoxLayout* row(QVBoxLayout* column, int spacing = 8)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(spacing);
    column->addLayout(r);
    return r;
}

Label* caption(const QString& text)
{
    return new Label(text, TextStyle::caption, ColorRole::textSecondary);
}

// Buttons, chips, switches, fields: the left column of the page.
QWidget* controlsColumn()
{
    auto* column = new QWidget;
    auto* c = new QVBoxLayout(column);
    c->setSpacing(12);
    c->setContentsMargins(0, 0, 0, 0);
    c->addWidget(new Label(QStringLiteral("按钮与选择"), TextStyle::titleMedium));

    auto* buttons = row(c);
    auto* filled = new Button(QStringLiteral("立即压缩"), Button::Kind::filled);
    filled->setIcon(Icon::compress);
    buttons->addWidget(filled);
    auto* tonal = new Button(QStringLiteral("添加成员"), Button::Kind::tonal);
    tonal->setIcon(Icon::personAdd);
    buttons->addWidget(tonal);
    auto* outlined = new Button(QStringLiteral("保存设置"), Button::Kind::outlined);
    outlined->setIcon(Icon::save);
    buttons->addWidget(outlined);
    buttons->addWidget(new Button(QStringLiteral("删除"), Button::Kind::danger));
    buttons->addWidget(new Button(QStringLiteral("撤销压缩"), Button::Kind::text));
    buttons->addStretch(1);

    auto* states = row(c);
    auto* focused = new Button(QStringLiteral("键盘焦点"), Button::Kind::filled);
    // The name is a lookup key: buildPage() finds this button to give it the keyboard focus, and
    // the menu picture uses it as its anchor. Neither checks for null, so the name has to stay the
    // same in all three places.
    focused->setObjectName(QStringLiteral("focusedButton"));
    states->addWidget(focused);
    auto* busy = new Button(QStringLiteral("压缩中…"), Button::Kind::filled);
    busy->setBusy(true);
    states->addWidget(busy);
    auto* disabled = new Button(QStringLiteral("不可用"), Button::Kind::filled);
    disabled->setEnabled(false);
    states->addWidget(disabled);
    auto* small = new Button(QStringLiteral("去设置"), Button::Kind::outlined);
    small->setSize(Button::Size::small);
    states->addWidget(small);
    for (Icon icon : { Icon::settings, Icon::search, Icon::moreVertical, Icon::deleteItem }) {
        auto* b = new IconButton(icon, QStringLiteral("操作"));
        states->addWidget(b);
    }
    auto* thinking = new IconButton(Icon::thinking, QStringLiteral("深度思考"));
    thinking->setCheckable(true);
    thinking->setChecked(true);
    states->addWidget(thinking);
    states->addStretch(1);

    auto* chips = row(c);
    // A button group is exclusive by default, so checking one chip unchecks the others. As a child
    // of the column it lives as long as the chips do.
    auto* group = new QButtonGroup(column);
    for (const QString& text :
        { QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色") }) {
        auto* chip = new Chip(text);
        group->addButton(chip);
        chips->addWidget(chip);
    }
    group->buttons().first()->setChecked(true);
    auto* action = new Chip(QStringLiteral("导入对话"), Chip::Kind::action);
    action->setIcon(Icon::importData);
    chips->addWidget(action);
    for (const QString& tag : { QStringLiteral("偏好"), QStringLiteral("工作"), QStringLiteral("长期目标") })
        chips->addWidget(new Chip(tag, Chip::Kind::tag));
    chips->addStretch(1);

    auto* toggles = row(c, 16);
    auto* on = new ToggleSwitch;
    on->setChecked(true);
    toggles->addWidget(on);
    toggles->addWidget(new ToggleSwitch);
    auto* check = new CheckBox(QStringLiteral("我已了解撤回后无法恢复"));
    check->setChecked(true);
    toggles->addWidget(check);
    toggles->addWidget(new CheckBox(QStringLiteral("仅处理新增消息")));
    toggles->addStretch(1);

    auto* sliderRow = row(c, 12);
    auto* slider = new Slider;
    // The range of 0.35 divided by 7 is 0.05, so the value 0.15 lies two such steps above the low
    // end. The label beside the slider says 15% as fixed text; nothing links the two, so change
    // them together.
    slider->setSteps(0.05, 0.40, 7);
    slider->setRealValue(0.15);
    sliderRow->addWidget(new Label(QStringLiteral("保留最新的内容"), TextStyle::titleSmall));
    sliderRow->addWidget(slider, 1);
    sliderRow->addWidget(new Label(QStringLiteral("15% ≈ 2 条"), TextStyle::bodySmall, ColorRole::primary));

    auto* progressRow = row(c, 12);
    auto* bar = new LinearProgress;
    bar->setValue(0.62);
    progressRow->addWidget(bar, 1);
    auto* warn = new LinearProgress;
    warn->setValue(0.86);
    // Beside the plain bar, this one shows the warning look. The flag is set explicitly here,
    // along with the value.
    warn->setWarning(true);
    progressRow->addWidget(warn, 1);
    progressRow->addWidget(new Spinner(20));

    c->addWidget(new Divider);
    c->addWidget(new Label(QStringLiteral("输入"), TextStyle::titleMedium));
    auto* fields = row(c, 12);
    auto* search = new TextField;
    search->setPlaceholder(QStringLiteral("搜索会话…"));
    search->setLeadingIcon(Icon::search);
    fields->addWidget(search);
    auto* key = new TextField(QStringLiteral("API Key"));
    key->setText(QStringLiteral("sk-0123456789abcdef"));
    key->setPassword(true);
    key->setHelper(QStringLiteral("只保存在本机"));
    key->setObjectName(QStringLiteral("focusedField"));
    fields->addWidget(key);
    auto* url = new TextField(QStringLiteral("接口地址"));
    url->setText(QStringLiteral("htps://api.example"));
    // The message is set by hand to put the field into its error state. The text above lacks a
    // valid scheme so that the picture and the message agree.
    url->setError(QStringLiteral("地址需以 http:// 或 https:// 开头"));
    fields->addWidget(url);
    auto* area = new TextArea(QStringLiteral("角色提示词"));
    area->setText(QStringLiteral("你是一位耐心的中文写作助手，回答简洁，先给结论再解释。"));
    area->setLineRange(2, 5);
    c->addWidget(area);
    // The stretch takes the spare height, so the controls stay together at the top instead of
    // spreading down the page.
    c->addStretch(1);
    return column;
}

// Cards, rows, the warning strip and every icon: the right column.
QWidget* surfacesColumn()
{
    auto* column = new QWidget;
    auto* c = new QVBoxLayout(column);
    c->setSpacing(12);
    c->setContentsMargins(0, 0, 0, 0);
    c->addWidget(new Label(QStringLiteral("卡片与列表"), TextStyle::titleMedium));

    auto* strip = new WarningStrip(Icon::keyOff, QStringLiteral("尚未配置 DeepSeek API Key，消息无法发送"));
    strip->setAction(QStringLiteral("去设置"));
    strip->setRadius(12);
    c->addWidget(strip);

    auto* levels = row(c);
    const QStringList names { QStringLiteral("轻度"), QStringLiteral("中度"), QStringLiteral("重度") };
    const QStringList hints { QStringLiteral("约保留 68% 原文"), QStringLiteral("约保留 43% 原文"),
        QStringLiteral("约保留 21% 原文") };
    // Names and hints are matched by index, so the two lists need the same length as the loop. The
    // middle card alone is selected, and its title takes the primary colour to go with it; the
    // equal stretch gives the three cards the same share of the row.
    for (int i = 0; i < 3; ++i) {
        auto* card = new Card;
        card->setClickable(true);
        card->setSelected(i == 1);
        card->setPadding(12);
        card->column()->addWidget(
            new Label(names[i], TextStyle::titleSmall, i == 1 ? ColorRole::primary : ColorRole::textPrimary));
        card->column()->addWidget(caption(hints[i]));
        levels->addWidget(card, 1);
    }

    auto* usage = new Card;
    usage->setTone(Card::Tone::sunken);
    usage->column()->addWidget(caption(QStringLiteral("当前上下文占用")));
    usage->column()->addWidget(
        new Label(QStringLiteral("52,310 / 64000 tokens（82%）"), TextStyle::titleLarge));
    auto* bar = new LinearProgress;
    // 52,310 of 64,000 is about 0.817, which rounds to the 82% in the label. Both are typed in by
    // hand and have to agree.
    bar->setValue(0.82);
    bar->setWarning(true);
    usage->column()->addWidget(bar);
    usage->column()->addWidget(
        new Label(QStringLiteral("已接近上限，建议压缩。"), TextStyle::bodySmall, ColorRole::danger));
    c->addWidget(usage);

    auto* list = new Card;
    list->setPadding(4);
    // With no spacing the rows and the divider touch, so the list reads as one surface.
    list->column()->setSpacing(0);
    auto* compress = new ListRow(
        Icon::compress, QStringLiteral("上下文压缩"), QStringLiteral("折叠旧对话压缩上下文，不改变原始消息"));
    compress->setClickable(true);
    list->column()->addWidget(compress);
    list->column()->addWidget(new Divider(Qt::Horizontal, 12));
    auto* prompt
        = new ListRow(Icon::sparkle, QStringLiteral("自动压缩提示"), QStringLiteral("达到阈值时提示你压缩"));
    auto* toggle = new ToggleSwitch;
    toggle->setChecked(true);
    // A clickable row that carries a control of its own: the picture shows both together.
    prompt->setTrailing(toggle);
    prompt->setClickable(true);
    list->column()->addWidget(prompt);
    c->addWidget(list);

    c->addWidget(new Label(QStringLiteral("图标"), TextStyle::titleMedium));
    auto* icons = new QGridLayout;
    icons->setSpacing(6);
    // The count comes from the last enumerator, so `pause` has to stay last and the values have to
    // run from 0 without gaps. An icon added after it would be left out of the picture.
    const int count = int(Icon::pause) + 1;
    for (int i = 0; i < count; ++i) {
        auto* view = new IconView(Icon(i), i % 9 == 0 ? ColorRole::primary : ColorRole::textSecondary, 20);
        view->setToolTip(iconName(Icon(i)));
        icons->addWidget(view, i / 19, i % 19);
    }
    c->addLayout(icons);
    c->addStretch(1);
    return column;
}

// Text for failure messages: a rectangle at 16,8 that is 560 wide and 40 high becomes "16,8
// 560x40".
QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A test calls buildPage() once and then grabBoth() for each picture it wants. grabBoth() goes
// through the light and then the dark palette: it opens the overlay, saves the picture, hands the
// same state to expectWhatAUserNeeds(), and clears the overlays again. The page itself stays, so
// it has to follow the change of palette without being rebuilt.
class KitGalleryTest : public KitTest {
protected:
    void buildPage()
    {
        page->setAutoFillBackground(true);
        auto* columns = new QHBoxLayout(page);
        // The 80 px at the top leave room for a toast, whose card starts 16 px below the window's
        // edge. Side margins and spacing take 104 of the 1280 px; the rest is shared 11 to 9,
        // roughly 647 and 529 px if the contents allow it.
        columns->setContentsMargins(32, 80, 32, 24);
        columns->setSpacing(40);
        columns->addWidget(controlsColumn(), 11);
        columns->addWidget(surfacesColumn(), 9);
        page->show();
        // Keyboard focus on one button and one field, to see the ring and the focused border.
        page->findChild<QWidget*>(QStringLiteral("focusedButton"))->setFocus(Qt::TabFocusReason);
    }

    // `setUp` runs once per palette, so it has to open fresh overlays and must not add to the
    // page. A name such as kit_sheet gives four pictures: kit_sheet_light, kit_sheet_light_150,
    // kit_sheet_dark and kit_sheet_dark_150.
    void grabBoth(const QString& name, const std::function<void()>& setUp)
    {
        for (const bool dark : { false, true }) {
            // The palette comes before `setUp`, so the overlays are created under the colours they
            // are judged in.
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            setUp();
            // Pending layout and style events have to run first, or the picture would show widgets
            // at sizes they are about to leave.
            QCoreApplication::processEvents();
            grabToPng(root.get(), name + (dark ? "_dark" : "_light"));
            expectWhatAUserNeeds(name + (dark ? " dark" : " light"));
            if (!dark)
                grabToPngAtScale(root.get(), name + "_light_150", 1.5);
            else
                grabToPngAtScale(root.get(), name + "_dark_150", 1.5);
            AppToast::dismissCurrent();
            // Layers are closed from the front backwards. The loop ends because finish() takes its
            // layer off the top at once; the deferred deletes run after it, so a layer that waited
            // for them would keep it spinning.
            while (ModalLayer* top = ModalLayer::top())
                top->finish(ModalLayer::Rejected);
            flushDeletes();
        }
    }

    // The frontmost layer (the open overlay, else the page) as a user meets it.
    void expectWhatAUserNeeds(const QString& picture)
    {
        SCOPED_TRACE(picture.toStdString());
        // All contrast readings below come from this one picture of the whole window, so each
        // rectangle is first mapped to the root's coordinates.
        const QImage shot = root->grab().toImage();
        const QRect window = root->rect();
        // Stays null when no toast is up. A null QRect intersects nothing, so in that case no
        // label is skipped on its account.
        QRect toastCard;
        if (AppToast* toast = AppToast::current()) {
            toastCard = toast->cardRect().translated(toast->mapTo(root.get(), QPoint()));
            EXPECT_TRUE(window.contains(toastCard)) << "toast at " << describe(toastCard).toStdString();
            // The toast's text has to reach 4.5, a stricter bound than the 3.0 asked of the labels
            // below.
            EXPECT_GE(contrastIn(shot, toastCard), 4.5) << "toast text";
        }
        // With an overlay open, its panel replaces the page here. The page's labels then lie
        // behind the overlay and are not judged.
        QWidget* front = page;
        if (ModalLayer* layer = ModalLayer::top()) {
            front = layer->panel();
            const QRect panel(front->mapTo(root.get(), QPoint()), front->size());
            EXPECT_TRUE(window.contains(panel)) << "overlay at " << describe(panel).toStdString();
        }
        // Counts the labels whose contrast was really measured. Hidden, empty, scrolled-out and
        // toast-covered ones do not count, so a layer with nothing but those falls through to the
        // reading as a whole.
        int checked = 0;
        for (Label* label : front->findChildren<Label*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            const std::string text = label->text().toStdString();
            // QLabel measures wrapped CJK text by the fallback face's line height, one pixel above
            // the line spacing the rows are laid out with; that pixel holds no ink.
            if (label->wordWrap())
                EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()))
                    << "cut short: " << text;
            // The visible region is already clipped by the parents, so a label scrolled out of its
            // area gives an empty rectangle, and one cut by the edge is judged by the part that
            // shows.
            const QRect shown
                = label->visibleRegion().boundingRect().translated(label->mapTo(root.get(), QPoint()));
            // Where the toast overlaps a label, the picture holds the toast's pixels and says
            // nothing about the label. The check for cut-short text has already been made by then.
            if (shown.isEmpty() || shown.intersects(toastCard))
                continue;
            EXPECT_GE(contrastIn(shot, shown), 3.0) << "faint: " << text;
            ++checked;
        }
        // A layer that paints its own text (a menu) is read as a whole.
        if (checked == 0) {
            // The panel is cut to the window before reading, because the picture has no pixels
            // outside it.
            const QRect whole(front->mapTo(root.get(), QPoint()), front->size());
            EXPECT_GE(contrastIn(shot, whole.intersected(window)), 3.0) << "faint text in the front layer";
        }
    }
};

TEST_F(KitGalleryTest, Widgets)
{
    buildPage();
    grabBoth(QStringLiteral("kit_widgets"),
        [this] { showAppToast(page, QStringLiteral("已保存到「周报」，可在会话设置里修改")); });
}

TEST_F(KitGalleryTest, SheetWithErrorToast)
{
    buildPage();
    grabBoth(QStringLiteral("kit_sheet"), [this] {
        // The content is built inside the lambda because the sheet of the light round is finished
        // and its deletes are flushed before the dark round starts.
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new SheetHeader(QStringLiteral("上下文压缩")));
        // The scroll area takes all the height left below the header, so the header stays in place
        // while the body moves.
        auto* scroll = new ScrollArea;
        auto* body = new QWidget;
        auto* b = new QVBoxLayout(body);
        b->setContentsMargins(24, 8, 24, 24);
        b->setSpacing(12);
        b->addWidget(new Label(QStringLiteral("压缩会把较早的历史折叠成摘要：保留开头设定、最近对话和你标记过"
                                              "的重点记忆，越早的内容保留得越少。"),
            TextStyle::body, ColorRole::textSecondary));
        for (int i = 0; i < 3; ++i) {
            // Gives three rows with 40, 31 and 22 messages.
            auto* r = new ListRow(Icon::history, QStringLiteral("第 %1 段对话").arg(i + 1),
                QStringLiteral("约 %1 条消息").arg(40 - i * 9));
            r->setClickable(true);
            b->addWidget(r);
        }
        auto* buttons = new QHBoxLayout;
        auto* save = new Button(QStringLiteral("保存设置"), Button::Kind::outlined);
        save->setIcon(Icon::save);
        auto* now = new Button(QStringLiteral("立即压缩"), Button::Kind::filled);
        now->setIcon(Icon::compress);
        buttons->addWidget(save, 1);
        buttons->addWidget(now, 1);
        b->addLayout(buttons);
        b->addStretch(1);
        scroll->setWidget(body);
        column->addWidget(scroll, 1);
        BottomSheet::open(page, content, { .initial = 0.8, .min = 0.25, .max = 0.95 });
        // Shown after the sheet is open, so the picture has an error toast above an overlay.
        // Labels of the sheet that it covers are left out of the contrast check.
        showAppToast(page,
            QStringLiteral("压缩失败：服务器没有回应（status code of "
                           "503），请稍后再试。这条提示故意写得很长，用来检查换行。"),
            5s, true);
    });
}

TEST_F(KitGalleryTest, Dialogs)
{
    // One page serves all four pictures below, since grabBoth() closes what it opened before it
    // returns.
    buildPage();
    grabBoth(QStringLiteral("kit_confirm"), [this] {
        ConfirmDialog::open(page,
            { .title = QStringLiteral("删除会话"),
                .message = QStringLiteral("确定要删除会话「第三季度周报整理」吗？此操作不可撤销。"),
                .confirmText = QStringLiteral("删除"),
                .destructive = true });
    });
    grabBoth(QStringLiteral("kit_text_edit"), [this] {
        TextEditDialog::open(page,
            { .title = QStringLiteral("重命名会话"),
                .label = QStringLiteral("会话标题"),
                .text = QStringLiteral("第三季度周报整理") });
    });
    grabBoth(QStringLiteral("kit_menu"), [this] {
        // The menu opens at the button that also holds the keyboard focus, and it is looked up
        // anew in each round.
        auto* anchor = page->findChild<QWidget*>(QStringLiteral("focusedButton"));
        auto* menu = PopupMenu::open(anchor,
            {
                { QStringLiteral("pin"), QStringLiteral("置顶"), Icon::pin },
                { QStringLiteral("rename"), QStringLiteral("备注"), Icon::edit },
                { QStringLiteral("export"), QStringLiteral("导出对话"), Icon::exportData },
                { QStringLiteral("delete"), QStringLiteral("删除"), Icon::deleteItem, true },
            });
        // The key press moves the menu's highlight, so that the picture also shows an entry in
        // that state.
        QTest::keyClick(menu, Qt::Key_Down);
    });
    grabBoth(QStringLiteral("kit_progress"), [this] {
        auto* progress = ProgressDialog::open(page, QStringLiteral("正在提取记忆点"), {}, true);
        // Sets 3 of 8 steps, so the dialog is pictured partway through its work.
        progress->setProgress(3, 8, QStringLiteral("批"));
    });
}

} // namespace
