/*
 * Builds a scrolling help page for getting an API key and opens or copies the sign-in address from
 * it. The compliance setting picks, once at construction, between the illustrated tutorial and one
 * short text, and the page title follows the same setting. The tutorial is data: a static table of
 * steps holds small entries, and one loop turns each entry into a warning box, a link row, a
 * screenshot or a paragraph. Links go to the injected opener first and fall back to the clipboard
 * with a toast.
 */
#include "features/settings/ui/api_tutorial_screen.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/app_assets.h"
#include "platform/url_opener.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/centred_column.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/page_layer.h"
#include "ui/scroll_bars.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <optional>
#include <vector>

namespace {

// One item of a step's card. The four helpers below each fill in a single kind; buildTutorial()
// tests for warning, link and screenshot in that order and takes what is left as plain text.
struct Entry {
    QString text;
    QString shot;
    bool link = false;
    bool warning = false;
};

struct Step {
    QString number;
    QString title;
    std::vector<Entry> entries;
};

Entry text(const QString& value)
{
    return { value, {}, false, false };
}
Entry shot(const QString& path)
{
    return { {}, path, false, false };
}
// Carries no address of its own: buildTutorial() shows and opens registrationUrl() for it, so the
// hero button and the link row cannot drift apart.
Entry link()
{
    return { {}, {}, true, false };
}
Entry warning(const QString& value)
{
    return { value, {}, false, true };
}

// The table is built on the first call and kept, so the reference stays valid while the page is
// being built. Steps and entries appear on the page in exactly this order; a new step needs only a
// new row here.
const std::vector<Step>& steps()
{
    static const std::vector<Step> table {
        { QStringLiteral("一"), QStringLiteral("注册并完成实名认证"),
            {
                text(QStringLiteral("打开注册页面，用手机号或邮箱注册并登录。")),
                link(),
                shot(QStringLiteral("assets/tutorial/tutorial_02.png")),
                text(QStringLiteral("如果弹出\"新手引导\"或\"绑定邮箱\"之类的页面，建议直接点「跳过 / "
                                    "稍后再填」，不影响使用。")),
                shot(QStringLiteral("assets/tutorial/tutorial_07.png")),
                text(QStringLiteral("进入控制台后，点「去认证」。")),
                shot(QStringLiteral("assets/tutorial/tutorial_08.png")),
                text(QStringLiteral(
                    "选择「个人实名认证」，按提示填完。没有实名认证就充不了值、也调不了接口。")),
                shot(QStringLiteral("assets/tutorial/tutorial_09.png")),
            } },
        { QStringLiteral("二"), QStringLiteral("创建 API Key"),
            {
                text(QStringLiteral("在左侧菜单点击「API keys」。")),
                shot(QStringLiteral("assets/tutorial/tutorial_10.png")),
                text(QStringLiteral("点击「创建 API key」。")),
                shot(QStringLiteral("assets/tutorial/tutorial_11.png")),
                text(QStringLiteral("随便起一个好记的名字（比如 Morrowick），点「创建」。")),
                shot(QStringLiteral("assets/tutorial/tutorial_12.png")),
                text(QStringLiteral("创建成功后，点击「复制」——这串字符就是等会儿要填进软件的 API Key。")),
                shot(QStringLiteral("assets/tutorial/tutorial_13.png")),
                warning(QStringLiteral(
                    "这串 Key 丢了就找不回来，只能重新申请一个——请立刻粘贴到软件里或存进密码管理器。")),
                warning(QStringLiteral(
                    "这串 Key "
                    "一旦泄露，别人不需要你的密码就能直接花掉你账户里的余额。不要发群里、不要贴截图。")),
            } },
        { QStringLiteral("三"), QStringLiteral("把 API Key 填进 Morrowick"),
            {
                text(QStringLiteral("打开 Morrowick，进入「全局设置」页。")),
                shot(QStringLiteral("assets/tutorial/tutorial_14.png")),
                text(QStringLiteral("把刚才复制的 Key 粘贴到「DeepSeek API "
                                    "Key」输入框，然后点「保存」。保存后可以点「测试连接」确认一下：显示\"连"
                                    "接正常\"就说明配置对了。")),
                shot(QStringLiteral("assets/tutorial/tutorial_03.png")),
                text(QStringLiteral("注意：此时账户里还没有余额，直接聊天会提示余额不足——继续看下一步。")),
            } },
        { QStringLiteral("四"), QStringLiteral("充值（不充值用不了）"),
            {
                text(QStringLiteral("点击「充值」。")),
                shot(QStringLiteral("assets/tutorial/tutorial_04.png")),
                text(QStringLiteral("点击「自定义充值」，自己填金额。")),
                shot(QStringLiteral("assets/tutorial/tutorial_05.png")),
                text(QStringLiteral(
                    "选好金额完成支付即可。第一次用建议先充 10 元试试——足够聊很久，用完了随时再充。")),
                shot(QStringLiteral("assets/tutorial/tutorial_06.png")),
            } },
    };
    return table;
}

// A box with a fixed fill and border (the amber warning, the soft closing note).
class FilledBox : public QWidget {
public:
    // Takes functions instead of colours, so that each repaint asks for the colour again and not
    // just the constructor. The border may be an empty function, which means no outline; the fill
    // must be callable, because paintEvent() calls it without a test.
    FilledBox(std::function<QColor()> fill, std::function<QColor()> border, QWidget* parent = nullptr)
        : QWidget(parent)
        , fill_(std::move(fill))
        , border_(std::move(border))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(border_ ? QPen(border_(), 1) : Qt::NoPen);
        painter.setBrush(fill_());
        // A pen one pixel wide is centred on its path, so the path is moved in by half a pixel to
        // keep the outline whole: a box 24 wide is drawn from 0.5 to 23.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    std::function<QColor()> fill_;
    std::function<QColor()> border_;
};

// One screenshot, fitted into 280 × 200, or the "not found" box.
class Shot : public QWidget {
public:
    // Loads the picture and fixes the widget's size at once, since the size depends on whether
    // loading worked. A missing or unreadable asset leaves the pixmap null, and a labelled box
    // takes its place instead of a gap in the step.
    explicit Shot(const QString& asset, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("TutorialShot"));
        pixmap_.load(assetResourcePath(asset));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (pixmap_.isNull()) {
            auto* box = new FilledBox([] { return ui::color(ui::ColorRole::background); },
                [] { return ui::color(ui::ColorRole::outline); });
            box->setFixedHeight(120);
            auto* inner = new QVBoxLayout(box);
            auto* label = new ui::Label(
                QStringLiteral("截图未找到"), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
            label->setObjectName(QStringLiteral("TutorialShotMissing"));
            label->setAlignment(Qt::AlignCenter);
            inner->addWidget(label);
            layout->addWidget(box);
            // As wide as a fitted screenshot, so the steps keep one rhythm.
            setFixedSize(280, 120);
        } else {
            // The larger side that hits its limit decides: 1400 × 700 becomes 280 × 140, and 400 ×
            // 800 becomes 100 × 200. Small pictures are enlarged as well, so 140 × 50 becomes 280
            // × 100.
            const QSize fitted = pixmap_.size().scaled(QSize(280, 200), Qt::KeepAspectRatio);
            setFixedSize(fitted);
            setCursor(Qt::PointingHandCursor);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Without a picture the child box made in the constructor paints itself, so nothing may be
        // drawn here.
        if (pixmap_.isNull())
            return;
        QPainter painter(this);
        ui::paint::roundedPixmap(painter, QRectF(rect()), pixmap_, 8);
        // The outline comes after the picture, with the same radius of 8, so that it lies on top
        // of the picture's edge and is not covered by it.
        painter.setPen(QPen(ui::color(ui::ColorRole::outline), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

private:
    QPixmap pixmap_;
};

// Body text that wraps to the card's width and can be selected with the mouse, so a reader can
// copy a part of the instructions.
ui::Label* paragraph(const QString& value)
{
    auto* label = new ui::Label(value, ui::TextStyle::body);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Both variants fill the same centred column inside the scroll area. Only buildTutorial() creates
// the two link buttons, so openButton() and copyButton() return null on the short page.
ApiTutorialScreen::ApiTutorialScreen(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , container_(container)
{
    setObjectName(QStringLiteral("ApiTutorialScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ui::ScrollArea;
    outer->addWidget(scroll);
    auto* page = new ui::CentredColumn;
    QVBoxLayout* column = page->column();
    column->setSpacing(16);
    if (container->read(platformComplianceProvider).showTutorialLinks)
        buildTutorial(column);
    else
        buildShortHelp(column);
    // Takes up the spare height below the content, so a short page stays at the top of a tall
    // window instead of being spread over it.
    column->addStretch(1);
    scroll->setWidget(page);
}

// Static, because push() needs the title before a screen exists. It reads the same flag as the
// constructor, so title and content belong together.
QString ApiTutorialScreen::title(di::ProviderContainer* container)
{
    return container->read(platformComplianceProvider).showTutorialLinks
        ? QStringLiteral("API 注册教程")
        : QStringLiteral("DeepSeek API 设置");
}

ui::PageLayer* ApiTutorialScreen::push(QWidget* context, di::ProviderContainer* container)
{
    return ui::PageLayer::push(context, title(container), new ApiTutorialScreen(container));
}

QUrl ApiTutorialScreen::registrationUrl()
{
    return QUrl(QStringLiteral("https://platform.deepseek.com/sign_in"));
}

// Adds, from top to bottom, the hero card with the two link buttons, a title row and a card for
// each step, the closing note and the hint about changed screenshots. It runs once, from the
// constructor, and is the place that sets open_ and copy_.
void ApiTutorialScreen::buildTutorial(QVBoxLayout* column)
{
    // The hero card.
    auto* hero = new ui::Card;
    hero->column()->setSpacing(12);
    hero->column()->addWidget(
        new ui::Label(QStringLiteral("四步拿到能用的 API Key"), ui::TextStyle::titleMedium));
    auto* intro = new ui::Label(QStringLiteral("整个流程大约 5 分钟：注册 → 实名 → 创建 Key → 充值。没有 API "
                                               "Key，软件无法和模型通信；没有余额，请求会被拒绝。"),
        ui::TextStyle::body, ui::ColorRole::textSecondary);
    intro->setWordWrap(true);
    hero->column()->addWidget(intro);
    open_ = new ui::Button(QStringLiteral("打开注册链接"), ui::Button::Kind::filled);
    open_->setIcon(ui::Icon::web);
    copy_ = new ui::Button(QStringLiteral("复制链接（浏览器打不开时用）"), ui::Button::Kind::outlined);
    copy_->setIcon(ui::Icon::copy);
    // A lambda is needed here because clicked() hands over a bool, while openLink() wants an
    // address. copyUrl() takes no argument and can be connected directly.
    connect(open_, &QAbstractButton::clicked, this, [this] { openLink(registrationUrl()); });
    connect(copy_, &QAbstractButton::clicked, this, &ApiTutorialScreen::copyUrl);
    hero->column()->addWidget(open_);
    hero->column()->addWidget(copy_);
    column->addWidget(hero);

    for (const Step& step : steps()) {
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(10);
        auto* badge = new ui::Label(step.number, ui::TextStyle::caption, ui::ColorRole::onPrimary);
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(24, 24);
        // The label itself only draws the number; the coloured ground is this box around it. Both
        // are 24 × 24 and the layout has no margins, so the centred number sits in the middle of
        // the badge. The empty second function leaves out the outline.
        auto* badgeBox = new FilledBox([] { return ui::color(ui::ColorRole::primary); }, {});
        badgeBox->setFixedSize(24, 24);
        auto* badgeLayout = new QVBoxLayout(badgeBox);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->addWidget(badge);
        titleRow->addWidget(badgeBox);
        auto* stepTitle = new ui::Label(step.title, ui::TextStyle::titleSmall);
        stepTitle->setObjectName(QStringLiteral("TutorialStepTitle"));
        // The font is changed as a copy and set back, which keeps the family and size of the text
        // style and alters only the weight.
        QFont bold = stepTitle->font();
        bold.setBold(true);
        stepTitle->setFont(bold);
        titleRow->addWidget(stepTitle, 1);
        column->addLayout(titleRow);

        auto* card = new ui::Card;
        card->setObjectName(QStringLiteral("TutorialStepCard"));
        card->column()->setSpacing(12);
        for (const Entry& entry : step.entries) {
            // Warnings are tested first because they carry their words in the same text field as
            // paragraphs do; without this test they would end in the last branch and lose their
            // box.
            if (entry.warning) {
                auto* box = new ui::Card;
                box->setTone(ui::Card::Tone::warning);
                box->setObjectName(QStringLiteral("TutorialWarning"));
                auto* row = new QHBoxLayout;
                box->column()->setContentsMargins(12, 10, 12, 10);
                box->column()->addLayout(row);
                row->setSpacing(8);
                // Aligned to the top, so the icon stays beside the first line when the warning
                // wraps over several lines.
                row->addWidget(
                    new ui::IconView(ui::Icon::warning, ui::ColorRole::warning, 18), 0, Qt::AlignTop);
                auto* label = new ui::Label(entry.text, ui::TextStyle::bodySmall, ui::ColorRole::warningText);
                label->setWordWrap(true);
                row->addWidget(label, 1);
                card->column()->addWidget(box);
            } else if (entry.link) {
                // The whole card is the click target, not just the address in it, which makes the
                // link easy to hit.
                auto* row = new ui::Card;
                row->setObjectName(QStringLiteral("TutorialLinkRow"));
                row->setTone(ui::Card::Tone::soft);
                row->setPadding(12);
                row->setClickable(true);
                auto* line = new QHBoxLayout;
                line->setSpacing(8);
                line->addWidget(new ui::IconView(ui::Icon::openExternal, ui::ColorRole::primary, 18));
                auto* address = new ui::Label(
                    registrationUrl().toString(), ui::TextStyle::bodySmall, ui::ColorRole::primary);
                QFont underlined = address->font();
                underlined.setUnderline(true);
                address->setFont(underlined);
                // The address may be shortened on a narrow page. That affects the display only,
                // since the click passes registrationUrl() and not the label's text.
                address->setElided(true);
                line->addWidget(address, 1);
                line->addWidget(new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::primary, 18));
                row->column()->addLayout(line);
                connect(row, &ui::Card::clicked, this, [this] { openLink(registrationUrl()); });
                card->column()->addWidget(row);
            } else if (!entry.shot.isEmpty()) {
                // A screenshot has a fixed size and is often narrower than the card; without the
                // alignment the layout would centre it, away from the text's left edge.
                card->column()->addWidget(new Shot(entry.shot), 0, Qt::AlignLeft);
            } else {
                card->column()->addWidget(paragraph(entry.text));
            }
        }
        column->addWidget(card);
    }

    // The closing note lays out its row directly in the box, so the margins set on the row are the
    // distance between the text and the coloured edge.
    auto* done = new FilledBox([] { return ui::color(ui::ColorRole::primarySoft); }, {});
    auto* doneRow = new QHBoxLayout(done);
    doneRow->setContentsMargins(16, 12, 16, 12);
    doneRow->setSpacing(8);
    doneRow->addWidget(new ui::IconView(ui::Icon::check, ui::ColorRole::primary, 18), 0, Qt::AlignTop);
    auto* doneText = new ui::Label(QStringLiteral("到这里就全部配置好了，回到对话页就能正常使用。"),
        ui::TextStyle::body, ui::ColorRole::primary);
    doneText->setWordWrap(true);
    doneRow->addWidget(doneText, 1);
    column->addWidget(done);

    auto* tip = new ui::Label(QStringLiteral("提示：截图里的界面可能和你看到的略有差别（官网会改版），按「API"
                                             " keys / 创建 / 复制」这几个关键词找入口即可。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary);
    tip->setWordWrap(true);
    column->addWidget(tip);
}

// All three paragraphs are one label, separated by blank lines, so a selection can run across
// them. The object name lets the label be found from outside.
void ApiTutorialScreen::buildShortHelp(QVBoxLayout* column)
{
    auto* help = paragraph(
        QStringLiteral("将已有的 DeepSeek API Key 粘贴到全局设置的「AI 服务」中。\n\n"
                       "iPhone 用户可以在「隐私与数据」中允许向 DeepSeek "
                       "发送请求。点击「测试」验证连接。验证通过后点击「保存」，即可在会话中使用该密钥。\n\n"
                       "请妥善保管 API Key。要在这台设备清除密钥，请清空输入框并保存。"));
    help->setObjectName(QStringLiteral("TutorialShortHelp"));
    column->addWidget(help);
}

// Tries the injected opener and treats an invalid address, an empty opener, a refusal and an
// exception alike: each leaves opened false and leads to the clipboard and the toast.
void ApiTutorialScreen::openLink(const QUrl& address)
{
    bool opened = false;
    if (address.isValid()) {
        // Called from click handlers, and Qt does not support exceptions that leave a slot, so
        // both the reading of the provider and the opening are caught here.
        try {
            const UrlOpener opener = container_->read(urlOpenerProvider);
            opened = opener && opener(address);
        } catch (...) {
            opened = false;
        }
    }
    if (opened)
        return;
    QGuiApplication::clipboard()->setText(address.toString());
    showAppToast(this, QStringLiteral("无法直接打开，链接已复制，请粘贴到浏览器"));
}

// The direct way to the clipboard, for a user whose browser does not open: it never tries the
// opener, and its toast reports a copy, not a failure.
void ApiTutorialScreen::copyUrl()
{
    QGuiApplication::clipboard()->setText(registrationUrl().toString());
    showAppToast(this, QStringLiteral("注册链接已复制，粘贴到浏览器打开即可"));
}
