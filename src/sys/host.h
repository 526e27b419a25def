// The host's identity. Callers use hostName.
#pragma once

#include <string>

#include "sys/error.h"

namespace tarnwick::sys {

// The machine's node name ("uname : ..." on failure).
Error hostName(std::string& out);

}  // namespace tarnwick::sys
