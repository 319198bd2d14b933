// The host program's exit statuses.
#pragma once

namespace host {

// plugin_exec returned (whatever its result).
constexpr int statusOk = 0;
// Bad input or a set-up failure: an unknown option or key, a missing plug-in or device
// folder, a library without plugin_exec, no terminal and no key script, a sandbox that could
// not start.
constexpr int statusUsage = 2;
// The key script ran out and the plug-in kept waiting through every exit key fed after it.
constexpr int statusKeysExhausted = 3;
// An exception left plugin_exec.
constexpr int statusPluginFailed = 4;

}  // namespace host
