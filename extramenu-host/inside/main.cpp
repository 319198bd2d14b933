// extramenu-inside: the run inside on its own, the program that the host outside starts in
// its sandbox (inside.h). It links only what the run needs, the toolkit and the plug-in's
// loader, so that its start in the sandbox loads no library of the terminal's or the
// pictures'. Its command line is InsideOptions::toArgs's.
#include <string>
#include <vector>

#include "inside.h"
#include "startguard.h"

int main(int argc, char** argv) {
  host::guardStart();
  return host::runInsideCommand(std::vector<std::string>(argv + 1, argv + argc));
}
