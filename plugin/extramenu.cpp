#include "extramenu.h"

int plugin_exec(PluginParam*) { return 0; }
