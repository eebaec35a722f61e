#pragma once

#include "base/di/provider.h"
#include "core/data_recipient.h"

// Whether data may go to a recipient, as the screens show it: false for the cloud recipient
// when this edition has no cloud sync; true for everyone else when the edition asks no
// per-recipient consent; otherwise the user's stored consent. One provider per recipient
// (the family's keys are the four recipients); invalidate the one whose consent changed.
const di::AsyncProvider<bool>& privacyConsentProvider(DataRecipient recipient);
