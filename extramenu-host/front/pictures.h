// Pictures of the screen (--screenshot), painted by a module of their own: the program loads
// cairo, FreeType and fontconfig (and what they need) only for a run that takes pictures, so
// that every other run starts without them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scene.h"

namespace host {

// Takes a picture of each wait's scene.
class PictureTaker {
 public:
  virtual ~PictureTaker() = default;
  // The picture of the next wait, whose window is of the class type.
  virtual void take(const toolkit::Scene& scene, std::string_view type) = 0;
};

// Loads the pictures' module, which lies beside the run inside's program, and opens the folder
// dir for the pictures (see Screenshots); throws StartError when either cannot be done.
std::unique_ptr<PictureTaker> openPictures(const std::string& dir);

// The module's one entry point, by this name: the pictures for dir, or null with error set; the
// module's warnings go to warn.
using OpenPictures = PictureTaker* (*)(const std::string& dir, std::string& error,
                                       void (*warn)(std::string_view));
constexpr char openPicturesSymbol[] = "extramenu_open_pictures";

}  // namespace host
