#pragma once

#include <QString>

#include <exception>

// The text a failure carries, for a toast or a status line: what() of a standard exception
// (our own errors put their Chinese message there), "未知错误" for anything else.
QString errorText(const std::exception_ptr& failure);
