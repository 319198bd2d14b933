// What the host passes to a plug-in's entry point.
#pragma once

// The host's parameters for a plug-in; the stand-in host passes none (null).
struct PluginParam;

// The entry point that the host looks up with dlsym: runs the plug-in, returns its result.
using PluginExecFunction = int (*)(PluginParam*);
