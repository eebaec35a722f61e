/*
 * Resolves the target before the dialog appears and hands it to openPage after confirmation, so
 * the links are read once and the address cannot change while the user decides.
 */
#include "features/compliance/ui/report_model_response.h"

#include "base/di/provider_container.h"
#include "features/compliance/data/public_links.h"
#include "features/compliance/ui/open_page.h"
#include "ui/confirm_dialog.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<void> reportModelResponse(QWidget* view, di::ProviderContainer* container)
{
    QPointer<QWidget> caller(view);
    QPointer<di::ProviderContainer> alive(container);
    const PublicLinks links = container->read(publicLinksProvider);
    const std::optional<QUrl> target = links.reportTarget();
    if (!target)
        co_return;
    const bool isPage = links.supportPage().has_value();
    auto asking = ui::ConfirmDialog::ask(view,
        { .title = QStringLiteral("举报 AI 回复"),
            .message = QStringLiteral("请说明要举报的问题，并自行选择要提供的内容。"),
            .confirmText = isPage ? QStringLiteral("打开支持页面") : QStringLiteral("撰写邮件"),
            .cancelText = QStringLiteral("取消") });
    const bool confirmed = co_await std::move(asking);
    // The view or the container can be destroyed while the dialog waits for an answer, and
    // openPage needs both, hence the two QPointers.
    if (!confirmed || !caller || !alive)
        co_return;
    openPage(caller, container, *target);
}
