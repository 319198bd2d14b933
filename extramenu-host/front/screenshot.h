// Pictures of the device's on-screen display: at every wait, a PNG of the scene
// (toolkit::compose) at the toolkit's own geometry, one pixel per toolkit unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fd.h"
#include "pictures.h"
#include "runtime.h"
#include "scene.h"

namespace host {

// One colour of the picture, each channel 0 to 255.
struct Colour {
  unsigned char r, g, b;
};

// The picture's colours.
namespace palette {
// Where no window is (the television picture on the device).
constexpr Colour background{12, 16, 24};
// The title bar of the waiting window, and of the other visible windows.
constexpr Colour titleBar{32, 74, 140};
constexpr Colour titleBarInactive{70, 80, 96};
// A window's client area, and its 1-unit frame around title bar and client area.
constexpr Colour client{28, 36, 48};
constexpr Colour frame{96, 110, 134};
// Text on the client area and on the title bar.
constexpr Colour text{235, 238, 242};
// The current entry of the focused list box, and the focused button without a colour key;
// text on it is darkText.
constexpr Colour highlight{200, 220, 250};
constexpr Colour darkText{16, 20, 28};
// The current entry of a list box that does not have the keys.
constexpr Colour highlightInactive{62, 78, 104};
// A button without a colour key.
constexpr Colour button{72, 84, 104};
// The colour keys.
constexpr Colour red{200, 40, 40};
constexpr Colour green{40, 160, 60};
constexpr Colour yellow{222, 190, 30};
constexpr Colour blue{40, 90, 210};
}  // namespace palette

// The colour of a colour key; nothing for none.
std::optional<Colour> keyColour(toolkit::ColourKey key);

// A rectangle in toolkit units (= pixels of the picture).
struct Box {
  double x, y, w, h;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
};

// What a picture is drawn with: cairo for the PNGs; a test can record the calls.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fill(const Box& box, const Colour& colour) = 0;
  // A line of width units along the inside of box.
  virtual void outline(const Box& box, double width, const Colour& colour) = 0;
  // A filled triangle with its tip at (tipX, tipY) over the base from (baseX, baseY) to
  // (baseX + baseWidth, baseY).
  virtual void triangle(double tipX, double tipY, double baseX, double baseY, double baseWidth,
                        const Colour& colour) = 0;
  // One line of text (UTF-8 without controls) from x, in the middle of the row [top, top +
  // height), at the em size size.
  virtual void text(std::string_view line, double x, double top, double height, double size,
                    const Colour& colour) = 0;
  // How far line advances at the em size size.
  virtual double textWidth(std::string_view line, double size) = 0;
  // Draws only inside box until the matching popClip.
  virtual void pushClip(const Box& box) = 0;
  virtual void popClip() = 0;
};

// Paints the scene, on the device's screen of scene.width x scene.height units.
void paintScene(const toolkit::Scene& scene, Painter& painter);

// The file name of the number-th picture of a run (from 1), taken while a window of the class
// type (toolkit::typeName) waited: "001-eExtraMenu.png". Every character but ASCII letters,
// digits, '.', '_' and '-' becomes '_'.
std::string screenshotFileName(int number, std::string_view type);

// Draws the screen with the font DejaVu Sans (loaded once for the whole process).
class ScreenPainter {
 public:
  // Throws StartError when the font cannot be found or loaded.
  ScreenPainter();

  // Writes a PNG of the scene to path in the open folder dirFd (openat; AT_FDCWD for the
  // current one), replacing what was there only once the picture is complete; false with
  // error set when it cannot.
  bool writePng(const toolkit::Scene& scene, int dirFd, const std::string& path,
                std::string& error) const;

 private:
  struct Font;
  const Font* m_font;
};

// Writes DIR/NNN-TYPE.png for each wait's scene (NNN counting up from 001, TYPE the waiting
// window's class) straight into the user's folder.
class Screenshots final : public PictureTaker {
 public:
  // Makes the folder dir with its parents when it is missing and loads the font; throws
  // StartError unless dir is then a folder this process can write in.
  explicit Screenshots(std::string dir);

  void take(const toolkit::Scene& scene, std::string_view type) override;

 private:
  std::string m_dir;
  UniqueFd m_dirFd;
  ScreenPainter m_painter;
  int m_taken = 0;
  // After the first picture that cannot be written no more are tried (one line).
  bool m_failed = false;
};

}  // namespace host
