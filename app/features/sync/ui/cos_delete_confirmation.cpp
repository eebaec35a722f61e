/*
 * Asks for a yes before cloud files are deleted, unless a flag kept for the whole process says to
 * go ahead. The flag is set only after an answer of yes with the box ticked.
 */
#include "features/sync/ui/cos_delete_confirmation.h"

#include "ui/check_box.h"
#include "ui/confirm_dialog.h"

#include <QPointer>

namespace {

// One flag for the process, handed out by reference so that the callers below read and write the
// same value.
bool& skipFlag()
{
    static bool skip = false;
    return skip;
}

} // namespace

bool CosDeleteConfirmation::skipping()
{
    return skipFlag();
}

void CosDeleteConfirmation::resetSkipping()
{
    skipFlag() = false;
}

QCoro::Task<bool> CosDeleteConfirmation::ask(QWidget* context, int count)
{
    if (skipFlag())
        co_return true;
    auto* skipBox = new ui::CheckBox(QStringLiteral("本次启动不再显示"));
    skipBox->setObjectName(QStringLiteral("CosDeleteSkipBox"));
    // Turns null if the box is destroyed first; the handler below then counts it as not ticked.
    QPointer<ui::CheckBox> box(skipBox);
    ui::ConfirmOptions options;
    options.title = QStringLiteral("删除云端文件");
    options.message = QStringLiteral("确定要删除选中的 ") + QString::number(count)
        + QStringLiteral(" 个云端文件吗？此操作不可撤销。");
    options.confirmText = QStringLiteral("确认删除");
    options.destructive = true;
    options.extra = skipBox;
    auto* dialog = ui::ConfirmDialog::open(context, options);
    dialog->setObjectName(QStringLiteral("CosDeleteDialog"));
    // The box is read when the answer is given, before the dialog fades out with it.
    bool ticked = false;
    QObject::connect(
        dialog, &ui::ModalLayer::finished, dialog, [box, &ticked](int) { ticked = box && box->isChecked(); });
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    const bool yes = answer == ui::ModalLayer::Accepted;
    // A tick on a declined question is dropped, so the next deletion asks again.
    if (yes && ticked)
        skipFlag() = true;
    co_return yes;
}
