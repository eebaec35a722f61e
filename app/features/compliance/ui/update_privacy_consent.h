#pragma once

#include "core/data_recipient.h"

#include <QCoro/QCoroTask>

class QWidget;
namespace di {
class ProviderContainer;
}

// The one way to grant or withdraw a recipient's consent. Granting first asks the user
// ("允许向 … 发送数据" with the recipient's description; only "允许" goes on); withdrawing asks
// nothing. The value is stored, the recipient's privacyConsentProvider is re-read, and the
// services that depend on it are rebuilt (see ConsentDependent). A refused write shows
// "无法保存隐私授权，请重试" and leaves the consent as it was. Never throws.
//
// `view` is the screen that asked: the question is asked over it, and nothing more happens
// once it is closed before the user answered.
QCoro::Task<void> updatePrivacyConsent(
    QWidget* view, di::ProviderContainer* container, DataRecipient recipient, bool allowed);
