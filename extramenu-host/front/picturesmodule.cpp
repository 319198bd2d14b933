// The pictures' module: Screenshots behind the program's PictureTaker. It holds its own copy of
// the little of the toolkit and the program that the pictures use; its warnings go to the
// program's own warn(), which knows where a line may go while the terminal is in use.
#include "pictures.h"
#include "report.h"
#include "screenshot.h"

namespace {

class Pictures final : public host::PictureTaker {
 public:
  explicit Pictures(const std::string& dir) : m_shots(dir) {}
  void take(const toolkit::Scene& scene, std::string_view type) override {
    m_shots.take(scene, type);
  }

 private:
  host::Screenshots m_shots;
};

}  // namespace

extern "C" [[gnu::visibility("default")]] host::PictureTaker* extramenu_open_pictures(
    const std::string& dir, std::string& error, void (*warn)(std::string_view)) {
  host::setWarnSink(warn);
  try {
    return new Pictures(dir);
  } catch (const std::exception& e) {
    error = e.what();
  }
  return nullptr;
}
