// A test library without plugin_exec: the host must refuse it.
extern "C" __attribute__((visibility("default"))) int plugin_main() { return 0; }
