#pragma once

#include <QString>

#include <functional>

// The child side of ChildDeviceProcess: says "@@ready", then runs each line its parent writes on
// stdin as one command until "quit" or the end of input, answering "@@done" or "@@fail" and the
// reason. The event loop keeps running between commands, so the device goes on serving what
// reaches it from outside (an incoming sync) while its parent drives the other device.
namespace DeviceCommandLoop {

// One line to the parent.
void say(const QString& line);

// `run` takes the command line; an exception it throws is the command's failure.
void serve(const std::function<void(const QString&)>& run);

} // namespace DeviceCommandLoop
