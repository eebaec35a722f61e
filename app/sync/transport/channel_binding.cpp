/*
 * Defines both members where ChannelAuthenticator is complete, as destroying its unique_ptr
 * requires.
 */
#include "sync/transport/channel_binding.h"

#include "sync/transport/channel_authenticator.h"

ChannelBinding::ChannelBinding() = default;

ChannelBinding::~ChannelBinding() = default;
