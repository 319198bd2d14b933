// A test plug-in that ends the whole run itself, with exit status 7, as a careless plug-in
// might: the host's own end is skipped.
#include <cstdlib>

#include "toolkit.h"

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) { std::exit(7); }
