// A test plug-in that opens its window again whenever it is closed: only the host's limit on
// exit keys ends it.
#include "toolkit.h"

extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam*) {
  for (;;) {
    eWindow window(0);
    window.setText("Never done");
    window.cmove(ePoint(100, 100));
    window.cresize(eSize(200, 100));
    window.show();
    window.exec();
    window.hide();
  }
}
