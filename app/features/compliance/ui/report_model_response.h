#pragma once

#include <QCoro/QCoroTask>

class QWidget;
namespace di {
class ProviderContainer;
}

// "举报" on an AI reply: asks whether to open the support page (or write a mail when there is
// only a mailbox) and opens it. Nothing of the conversation is sent along; the user writes the
// report there. Does nothing when the build has no support contact (see hasSupportContact).
QCoro::Task<void> reportModelResponse(QWidget* view, di::ProviderContainer* container);
