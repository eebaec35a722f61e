/*
 * Supplies the content of the COS setup guide: two web addresses and the ordered list of steps for
 * a view to draw. The list is built on the first call of cosTutorialSteps() and shared by later
 * callers. While it is built, picture() turns picture numbers into asset paths and the two address
 * functions fill the link steps, so each address is written in one place. Nothing here opens a
 * link or loads a picture; the steps hold plain strings.
 */
#include "features/sync/ui/cos_tutorial_steps.h"

namespace {

// The number goes in as plain decimal without leading zeros, so picture(7) ends in image7.png and
// picture(12) in image12.png. Neither the number nor the existence of the asset is checked here,
// so a wrong number still yields a path that looks valid.
QString picture(int n)
{
    return QStringLiteral("assets/tutorial_cos/image") + QString::number(n) + QStringLiteral(".png");
}

} // namespace

// Used twice in the list: as the whole text of the first link step, and spliced into the sentence
// that tells phone users what to type into the browser. It must therefore stay a bare address,
// with no label or punctuation around it.
QString cosSignUpAddress()
{
    return QStringLiteral("https://cloud.tencent.com/register");
}

// Becomes the text of the link step under heading 11, where the reader goes to create the keys. A
// link step's text is the address itself, so wording meant for the reader belongs in a
// neighbouring header or text step.
QString cosApiKeyAddress()
{
    return QStringLiteral("https://console.cloud.tencent.com/cam/capi");
}

// The reference stays valid until static objects are destroyed at program exit, so a caller may
// keep it without copying the list. The order of the entries is the reading order. The numbers
// inside the texts, such as 11 or 14, are typed by hand: inserting a step does not shift them.
const QList<TutorialStep>& cosTutorialSteps()
{
    // A local static is initialised once, on first use, even if several threads arrive together.
    // Each entry gives kind, text and pictures, with {} for no pictures and QString() for no text.
    // The kind alone does not tell how many pictures follow: the text step starting with 9 carries
    // picture 8, and one image step near the end carries both 41 and 42. Pictures 1 to 42 are each
    // used once in rising order, so adding one in the middle means renumbering assets or giving up
    // that order.
    static const QList<TutorialStep> steps {
        { TutorialStepKind::header, QStringLiteral("注册腾讯云："), {} },
        { TutorialStepKind::text, QStringLiteral("手机用户请参考最末尾"), {} },
        { TutorialStepKind::text, QStringLiteral("注册、登录、实名认证"), {} },
        { TutorialStepKind::header, QStringLiteral("1.点击下方链接，进入图中页面后，点击“登录"), {} },
        { TutorialStepKind::url, cosSignUpAddress(), {} },
        { TutorialStepKind::image, QString(), { picture(1) } },
        { TutorialStepKind::header, QStringLiteral("2.微信QQ登录皆可，扫码登录"), {} },
        { TutorialStepKind::image, QString(), { picture(2) } },
        { TutorialStepKind::text, QStringLiteral("按顺序点击（如没有此界面则忽视）"), {} },
        { TutorialStepKind::image, QString(), { picture(3) } },
        { TutorialStepKind::text, QStringLiteral("手机号登录"), {} },
        { TutorialStepKind::image, QString(), { picture(4) } },
        { TutorialStepKind::text, QStringLiteral("点击标注按钮可跳过"), {} },
        { TutorialStepKind::image, QString(), { picture(5) } },
        { TutorialStepKind::text, QStringLiteral("完成后会自动跳转来到主界面"), {} },
        { TutorialStepKind::image, QString(), { picture(6) } },
        { TutorialStepKind::text, QStringLiteral("将鼠标放到标注位置（不要点击）"), {} },
        { TutorialStepKind::image, QString(), { picture(7) } },
        { TutorialStepKind::text, QStringLiteral("点击鼠标放到标注位置处后多出来的“个人信息”"), {} },
        { TutorialStepKind::text, QStringLiteral("9.按顺序点击"), { picture(8) } },
        { TutorialStepKind::image, QString(), { picture(9) } },
        { TutorialStepKind::image, QString(), { picture(10) } },
        { TutorialStepKind::image, QString(), { picture(11) } },
        { TutorialStepKind::text,
            QStringLiteral("输入真实姓名身份证号，标注的内容可以随便选随便填，然后点击“提交”"), {} },
        { TutorialStepKind::image, QString(), { picture(12) } },
        { TutorialStepKind::text,
            QStringLiteral("选择“人脸识别”，微信扫码完成人脸验证（如果微信支付已实名且绑定了银行卡也可以选择"
                           "第一个“微信扫码”，省去扫脸步骤。"),
            {} },
        { TutorialStepKind::image, QString(), { picture(13) } },
        { TutorialStepKind::text, QStringLiteral("完成"), {} },
        { TutorialStepKind::image, QString(), { picture(14) } },
        { TutorialStepKind::text, QStringLiteral("申请腾讯云COS"), {} },
        { TutorialStepKind::header, QStringLiteral("1.点击搜索栏，搜索：“COS”，或者“对象存储”"), {} },
        { TutorialStepKind::image, QString(), { picture(15) } },
        { TutorialStepKind::header, QStringLiteral("2.点击“对象存储”"), {} },
        { TutorialStepKind::image, QString(), { picture(16) } },
        { TutorialStepKind::text,
            QStringLiteral(
                "如出现再次实名，可微信扫描二维码，如扫描二维码显示已完成实名，这点击二维码上的“刷新”，如没有"
                "，则按要求完成实名后，点刷新（如果自动进入下一步界面了就不用手动点了）"),
            {} },
        { TutorialStepKind::image, QString(), { picture(17) } },
        { TutorialStepKind::text, QStringLiteral("按顺序点击"), {} },
        { TutorialStepKind::image, QString(), { picture(18) } },
        { TutorialStepKind::text,
            QStringLiteral(
                "新用户可获得6个月免费50G空间（如果没有，要么你不是新用户要么活动结束了，如果没有获得免费空间"
                "，则需要购买服务，购买服务请见文档末尾附加教程），此处，先点击“进入控制台”"),
            {} },
        { TutorialStepKind::image, QString(), { picture(19) } },
        { TutorialStepKind::text, QStringLiteral("跳过教程（有我的教程了还看他的干嘛，绝对没我教的好）"),
            {} },
        { TutorialStepKind::image, QString(), { picture(20) } },
        { TutorialStepKind::text, QStringLiteral("关闭弹窗"), {} },
        { TutorialStepKind::image, QString(), { picture(21) } },
        { TutorialStepKind::text, QStringLiteral("点击“创建储存桶”"), {} },
        { TutorialStepKind::image, QString(), { picture(22) } },
        { TutorialStepKind::text, QStringLiteral("根据下图进行配置"), {} },
        { TutorialStepKind::image, QString(), { picture(23) } },
        { TutorialStepKind::text, QStringLiteral("点击“创建”，随后“确认”"), {} },
        { TutorialStepKind::image, QString(), { picture(24) } },
        { TutorialStepKind::image, QString(), { picture(25) } },
        { TutorialStepKind::header, QStringLiteral("11.点击跳转到下列网址："), {} },
        { TutorialStepKind::url, cosApiKeyAddress(), {} },
        { TutorialStepKind::text,
            QStringLiteral("确认风险，继续访问！！！！！（都看到警告了吧，保管好你的密钥，不要泄露给他人，泄"
                           "露后容易造成数据损坏、被窃、余额被花费）"),
            {} },
        { TutorialStepKind::image, QString(), { picture(26) } },
        { TutorialStepKind::header, QStringLiteral("12.新建密钥"), {} },
        { TutorialStepKind::image, QString(), { picture(27) } },
        { TutorialStepKind::header, QStringLiteral("13.依旧确认风险，继续访问！！！！！"), {} },
        { TutorialStepKind::image, QString(), { picture(28) } },
        { TutorialStepKind::header,
            QStringLiteral("14."
                           "复制黑块部位的两串字符，填入软件内的对应位置（也可以点击3号标，将密钥下载下来，你"
                           "不把这发给别人就行）"),
            {} },
        { TutorialStepKind::image, QString(), { picture(29) } },
        { TutorialStepKind::image, QString(), { picture(30) } },
        { TutorialStepKind::image, QString(), { picture(31) } },
        { TutorialStepKind::text,
            QStringLiteral("如下图，填到对应位置，注意区分，此时还没有完成，不要关闭软件，稍安勿躁"), {} },
        { TutorialStepKind::image, QString(), { picture(32) } },
        { TutorialStepKind::header, QStringLiteral("重复之前的步骤："), {} },
        { TutorialStepKind::text, QStringLiteral("点击搜索栏，搜索：“COS”，或者“对象存储”"), {} },
        { TutorialStepKind::image, QString(), { picture(33) } },
        { TutorialStepKind::text, QStringLiteral("点击“对象存储”"), {} },
        { TutorialStepKind::image, QString(), { picture(34) } },
        { TutorialStepKind::text, QStringLiteral("点击“储存桶列表”"), {} },
        { TutorialStepKind::image, QString(), { picture(35) } },
        { TutorialStepKind::text,
            QStringLiteral("将蓝块和绿块下的内容复制到软件内的对应位置，然后点击“保存”，即可"), {} },
        { TutorialStepKind::image, QString(), { picture(36) } },
        { TutorialStepKind::image, QString(), { picture(37) } },
        { TutorialStepKind::header, QStringLiteral("附件："), {} },
        { TutorialStepKind::header, QStringLiteral("腾讯云充值教程："), {} },
        { TutorialStepKind::text, QStringLiteral("鼠标放到指定位置，别动"), {} },
        { TutorialStepKind::image, QString(), { picture(38) } },
        { TutorialStepKind::text, QStringLiteral("点击充值即可，腾讯云会自动扣除你所使用的费用"), {} },
        { TutorialStepKind::image, QString(), { picture(39) } },
        { TutorialStepKind::header, QStringLiteral("手机教学："), {} },
        { TutorialStepKind::text, QStringLiteral("下载并打开Edge"), {} },
        { TutorialStepKind::text,
            QStringLiteral("往标注框内输入") + cosSignUpAddress() + QStringLiteral("，点击前往"), {} },
        { TutorialStepKind::image, QString(), { picture(40) } },
        { TutorialStepKind::text, QStringLiteral("点击标注图标"), {} },
        { TutorialStepKind::image, QString(), { picture(41), picture(42) } },
        { TutorialStepKind::text, QStringLiteral("省下全流程均与电脑相同"), {} },
    };
    return steps;
}
