// A test plug-in with a list of a million entries, for trying the terminal's redraw speed.
#include "toolkit.h"

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  eListBoxWindow<eListBoxEntryText> window("A million rows", 20, 600);
  window.cmove(ePoint(60, 60));
  for (int i = 0; i < 1000000; ++i) {
    eString text;
    text.sprintf("entry %d of a million\n", i + 1);
    new eListBoxEntryText(&window.list, text);
  }
  window.show();
  const int r = window.exec();
  window.hide();
  return r;
}
