// Internal hooks of the run-time message registry for its own tests and
// for the host program.
#ifndef RTMSG_INTERNAL_H
#define RTMSG_INTERNAL_H

#include <string>
#include <vector>

// Ends the current sleep of the message task and the printer early.
void rtmsg_kick();
// While held, the message task does not read "cfg" (tests that rewrite it);
// a read under way when the hold is asked for ends before it returns.
void rtmsg_hold_cfg(bool hold);
// The message directory in force, with its trailing '/' ("" when not set up).
std::string rtmsg_directory();
// Names of the registered modules, in registration order.
std::vector<std::string> rtmsg_module_names();
// The mount and unmount command texts for a directory (empty when they do
// not fit a command).
std::string rtmsg_mount_command(const std::string &directory, int sizeMiB);
std::string rtmsg_umount_command(const std::string &directory);

#endif
