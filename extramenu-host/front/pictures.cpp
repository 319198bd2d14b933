#include "pictures.h"

#include <dlfcn.h>

#include "report.h"
#include "sandbox.h"

namespace host {

std::unique_ptr<PictureTaker> openPictures(const std::string& dir) {
  const std::string module = besideThisProgram(EXTRAMENU_PICTURES_MODULE);
  // Kept loaded for the rest of the run: the pictures' code stays in use until the end.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw StartError("cannot load the pictures' module " + module + ": " +
                     (why ? why : "unknown error"));
  }
  const auto open = reinterpret_cast<OpenPictures>(::dlsym(handle, openPicturesSymbol));
  if (!open) throw StartError("the pictures' module " + module + " has no " + openPicturesSymbol);
  std::string error;
  PictureTaker* pictures = open(dir, error, [](std::string_view line) { warn(line); });
  if (!pictures) throw StartError(error);
  return std::unique_ptr<PictureTaker>(pictures);
}

}  // namespace host
