/*
 * Builds the announcement's list of highlights from fixed texts, with the edition's flags choosing
 * the wording of two entries.
 */
#include "features/compliance/data/announcement_highlights.h"

#include "core/platform_compliance_config.h"

QStringList announcementHighlightsFor(const PlatformComplianceConfig& config)
{
    // Each condition swaps a text and never drops an entry, so the list has seven items in every
    // edition and their numbers don't shift. The two flags are independent: an edition may have
    // the cloud text first and still the general privacy text sixth.
    return {
        config.cloudSyncAllowed
            ? QStringLiteral("双端同步，数据随身：支持「P2P 设备直连」与「腾讯云 COS 云同步」两种方案，"
                             "全局设置里一键切换，切换后另一种彻底关闭，互不干扰。")
            : QStringLiteral("配对后，可在设备之间直连同步对话。"),
        QStringLiteral(
            "每次同步你说了算：同步前弹窗让你选「智能合并 / 以本机为准 / 以对端为准」。"
            "合并会把两边对话互补到一起，只有真正冲突的地方才请你裁决；覆盖则整库替换，清楚明了。"),
        QStringLiteral("P2P 更安全：只跟配对过的设备同步，一次只与一台设备通信，其余排队，避免并发出错。"),
        QStringLiteral("删除不再被偷偷同步：删除只影响本机，不会被自动同步抹掉别的设备上的对话——"
                       "除非你明确选择「以对端为准」整库覆盖。"),
        QStringLiteral("对话与文件管理更顺手：会话、消息、记忆点、文件列表都支持多选批量操作，"
                       "带「选至此」区间选择与一键到顶/到底；气泡显示发送时间，附件支持缩略图与文件卡片。"),
        config.perRecipientConsent
            ? QStringLiteral("在 iPhone 上，每项数据传输都可以在「隐私与数据」中单独授权。")
            : QStringLiteral("隐私优先：密钥由你自己填写、只存本机，不写进安装包，也不上传任何第三方；"
                             "打包前会清除所有调试数据与对话记录。"),
        QStringLiteral(
            "体验细节：消息弹窗统一在顶部显示、可左右划走；菜单全面中文化；启动需阅读并确认用户协议。"),
    };
}
