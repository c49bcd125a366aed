// kelvor copy SRC DST and kelvor delete FILE: the control's own file
// operations, driven as a host drives them (Load then Save; GetFileInfo
// then Delete, which moves the file to the trash). Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace kelvor::host {

// Whether command is one of these.
bool IsFileCommand(const std::string& command);
// A usage message when positional does not fit command, else empty.
std::string FileCommandUsage(const std::string& command, const std::vector<std::string>& positional);
// Runs command on the host's control: 0 after a line on standard output,
// 1 after a message on standard error that gives the step, the control's
// code and text, and the system's reason when there is one.
int RunFileCommand(Host& host, const std::string& command, const std::vector<std::string>& positional);

}  // namespace kelvor::host
