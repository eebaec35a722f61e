/*
 * Names the four logging levels, numbered from 0 (Disabled) to 3 (All).
 */
#pragma once

namespace peer_rtc {

enum class LogLevel { Disabled, Errors, Warnings, All };

} // namespace peer_rtc
