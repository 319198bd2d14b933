// The pictures' module: the program's PictureTaker, as Screenshots. It holds its own copy of
// the little of the toolkit and the program that the pictures use; its warnings go to the
// program's own warn(), which knows where a line may go while the terminal is in use.
#include "pictures.h"
#include "report.h"
#include "screenshot.h"

extern "C" [[gnu::visibility("default")]] host::PictureTaker* extramenu_open_pictures(
    const std::string& dir, std::string& error, void (*warn)(std::string_view)) {
  host::setWarnSink(warn);
  try {
    return new host::Screenshots(dir);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}
