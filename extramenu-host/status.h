// The host program's exit statuses.
#pragma once

namespace host {

// plugin_exec returned (whatever its result).
constexpr int statusOk = 0;
// Bad input or a set-up failure: an unknown option or key, a missing plug-in or device
// folder, a device image with a path it cannot use, a library without plugin_exec, no
// terminal and no key script, a sandbox that could not start.
constexpr int statusUsage = 2;
// The key script ran out and the plug-in kept waiting through every exit key fed after it.
constexpr int statusKeysExhausted = 3;
// An exception left plugin_exec, or the run ran out of memory.
constexpr int statusPluginFailed = 4;
// A headless run had not ended when its time limit (--timeout) ran out: the sandbox was ended.
constexpr int statusTimeout = 5;
// A run that signal N ended (in the sandbox, or the host itself) exits with 128 + N.
constexpr int statusSignalBase = 128;

}  // namespace host
