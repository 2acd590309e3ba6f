// The system debug output. On this platform nobody listens by default, so
// the sink is silent unless KTTORVEX_DURUVEZ_DEBUG_OUTPUT routes it to
// "stderr", "syslog" or a file path (appended to).
#pragma once

namespace kt::platform {

void debugOutput(const char* text);

}  // namespace kt::platform
