#pragma once

#include "ui/confirm_dialog.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace di {
class ProviderContainer;
}

// Asks `question` over `view` and, only on its confirm button, empties the live deletion log.
// True when the log was emptied; false when the user declined or the container went away
// meanwhile. A failing clear throws.
QCoro::Task<bool> confirmAndClearDeletionLog(
    QWidget* view, di::ProviderContainer* container, ui::ConfirmOptions question);
