// Placeholder: the entry point and the menu are built in their own change.
#pragma once

#include <toolkit.h>

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam* param);
