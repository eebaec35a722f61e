/*
 * Words a refused deletion from its two counts, identically for what() and message().
 */
#include "data/deletion_log/deletion_room_error.h"

namespace {

QString text(int canGo, int selected)
{
    // Each arg() fills the lowest-numbered marker left, so canGo must come first.
    return QStringLiteral(
        "杀手文件（删除记录）空间不足，本次未删除任何会话：现在最多还能删除 %1 个会话（本次选择了 %2 个）")
        .arg(canGo)
        .arg(selected);
}

} // namespace

DeletionRoomError::DeletionRoomError(int canGo, int selected)
    : std::runtime_error(text(canGo, selected).toStdString())
    , canGo_(canGo)
    , selected_(selected)
{
}

QString DeletionRoomError::message() const
{
    return text(canGo_, selected_);
}
