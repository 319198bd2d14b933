// The plug-in's entry point, the version file reader and the Extra service menu.
#pragma once

#include <toolkit.h>

#include <cstdio>

// The host's entry: shows the creator notice unless the device's creator is the maker's team,
// then runs the menu; returns the menu loop's result. The argument is never read.
extern "C" __attribute__((visibility("default"))) int plugin_exec(PluginParam* param);

// The value of key in the version file at path: everything after "key=" on the first line (or
// read chunk of at most 127 characters) that starts so, without its newline, verbatim. Empty
// when the file cannot be opened, holds no such line, or a read error comes first.
eString versionValue(const char* path, const char* key);
// The same over an open stream from its current position; the stream is left open.
eString versionValue(FILE* file, const char* key);
// The value of key in the device's version file /.version.
eString getVersionInfo(const char* key);

// What plugin_exec does once it has the device's creator value: the notice where creator is
// not exactly the maker's team name, then the menu; returns the menu loop's result.
int runExtraMenu(const eString& creator);

// The Extra service menu: four entries, each opening one information screen while the menu
// waits hidden.
class eExtraMenu : public eSetupWindow {
 public:
  eExtraMenu();
  ~eExtraMenu() override;

  // The entries' slots: each opens its screen and returns once it has been closed.
  void processinfo();
  void meminfo();
  void scanlog();
  void sysinf();
};
