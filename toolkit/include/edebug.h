// The host's debug log.
#pragma once

// Writes one printf-style line to the host's log.
void eDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
