#include "screenshot.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include FT_FREETYPE_H

#include "report.h"
#include "utf8.h"

namespace host {

namespace {

// The font (Debian package fonts-dejavu-core) where Debian puts it; elsewhere fontconfig is
// asked for the family.
constexpr char fontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char fontFamily[] = "DejaVu Sans";
// The em size of text as a share of its line height: DejaVu Sans's ascent and descent add up
// to 1.16 em, so a line of text fills 93% of its row.
constexpr double textSizePerLine = 0.8;
// The title's em size in units; the title bar is as high as the scene's title bar.
constexpr double titleTextSize = 20;
// Room before a title, and between a button's text and its edges (units).
constexpr double titleInset = 10;
constexpr double buttonPadding = 4;
// A list's scroll mark: a triangle this wide in the middle of the mark's room (units).
constexpr double scrollMarkWidth = 10;
// The outline of a focused button that has a colour key (units).
constexpr double focusOutline = 3;
// The narrowest advance of a DejaVu Sans glyph that takes room at all (em): a line is laid
// out only as far as such glyphs could reach across the screen.
constexpr double narrowestGlyph = 0.25;
// How far past the screen's edges shapes are cut off (units).
constexpr double offScreenMargin = 16;
// The temporary name a picture is written under before it takes its own.
constexpr char partPrefix[] = ".";
constexpr char partSuffix[] = ".part";

// ---- the scene on a painter

Box boxOf(const toolkit::Rect& r) {
  return Box{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w),
             static_cast<double>(r.h)};
}

bool same(const Colour& a, const Colour& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

struct ScenePaint {
  const toolkit::Scene& scene;
  Painter& painter;
  double textSize;

  // The start of line that could show between x and right (and the screen's right edge).
  std::string_view visiblePart(std::string_view line, double x, double right, double size) const {
    const double room = std::min(right, static_cast<double>(scene.width)) - x;
    if (room <= 0) return {};
    const std::size_t chars = static_cast<std::size_t>(room / (narrowestGlyph * size)) + 2;
    std::size_t end = 0;
    for (std::size_t n = 0; end < line.size() && n < chars; ++n) utf8::decode(line, end);
    return line.substr(0, end);
  }

  void text(std::string_view line, double x, double top, double height, double right, double size,
            const Colour& colour) const {
    if (x >= scene.width || top >= scene.height || top + height <= 0) return;
    const std::string_view shown = visiblePart(line, x, right, size);
    if (!shown.empty()) painter.text(shown, x, top, height, size, colour);
  }

  void list(const toolkit::Widget& list) const {
    const auto rowBackground = [&](const toolkit::TextRow& row) {
      if (row.style == toolkit::Style::current) return palette::highlight;
      if (row.style == toolkit::Style::currentInactive) return palette::highlightInactive;
      return palette::client;
    };
    for (const auto& row : list.rows) {
      const Colour background = rowBackground(row);
      if (row.style != toolkit::Style::plain) painter.fill(boxOf(row.box), background);
      const Colour ink = row.style == toolkit::Style::current ? palette::darkText : palette::text;
      text(row.text, row.box.x + row.indent, row.box.y, row.box.h, row.box.right(), textSize, ink);
    }
    // The marks on the background of the row they stand in.
    const auto mark = [&](const toolkit::Rect& at, bool up) {
      if (at.empty()) return;
      Colour background = palette::client;
      for (const auto& row : list.rows)
        if (row.box.y == at.y) background = rowBackground(row);
      painter.fill(boxOf(at), background);
      const double mid = at.y + at.h / 2.0;
      const double half = std::min(scrollMarkWidth * 0.6, at.h * 0.5) / 2;
      const double left = at.x + (at.w - scrollMarkWidth) / 2;
      painter.triangle(left + scrollMarkWidth / 2, up ? mid - half : mid + half, left,
                       up ? mid + half : mid - half, scrollMarkWidth,
                       same(background, palette::highlight) ? palette::darkText : palette::text);
    };
    mark(list.moreAbove, true);
    mark(list.moreBelow, false);
  }

  // Filled in its colour key's colour; the focused one outlined (or, without a colour key,
  // highlighted); its text centred, cut with a mark where it does not fit.
  void button(const toolkit::Widget& button) const {
    const Box box = boxOf(button.box);
    const std::optional<Colour> key = keyColour(button.key);
    const Colour face = key ? *key : (button.focused ? palette::highlight : palette::button);
    painter.fill(box, face);
    if (button.focused && key) painter.outline(box, focusOutline, palette::text);
    if (button.rows.empty()) return;
    const bool light = button.key == toolkit::ColourKey::yellow || (!key && button.focused);
    const double room = box.w - 2 * buttonPadding;
    const std::string shown =
        toolkit::fitText(button.rows.front().text, room,
                         [this](std::string_view t) { return painter.textWidth(t, textSize); });
    const double width = painter.textWidth(shown, textSize);
    text(shown, box.x + (box.w - width) / 2, box.y, box.h, box.right(), textSize,
         light ? palette::darkText : palette::text);
  }

  void widget(const toolkit::Window& window, const toolkit::Widget& w) const {
    painter.pushClip(boxOf(toolkit::shownArea(window, w)));
    switch (w.kind) {
      case toolkit::Widget::Kind::list:
        list(w);
        break;
      case toolkit::Widget::Kind::button:
        button(w);
        break;
      case toolkit::Widget::Kind::label:
      case toolkit::Widget::Kind::text:
        if (const auto colour = keyColour(w.key)) painter.fill(boxOf(w.swatch), *colour);
        for (const auto& row : w.rows)
          text(row.text, row.box.x + row.indent, row.box.y, row.box.h, row.box.right(), textSize,
               palette::text);
        break;
    }
    painter.popClip();
  }

  // A window: its frame, the title bar above the client area, the client area and its
  // widgets, each cut at the frame.
  void window(const toolkit::Window& window) const {
    if (window.decorated) {
      const Box area = boxOf(window.client);
      const Box title = boxOf(window.titleBar);
      painter.fill(Box{title.x - 1, title.y - 1, title.w + 2, area.bottom() - title.y + 2},
                   palette::frame);
      painter.fill(title, window.active ? palette::titleBar : palette::titleBarInactive);
      painter.fill(area, palette::client);
      painter.pushClip(title);
      text(window.title, title.x + titleInset, title.y, title.h, title.right(), titleTextSize,
           palette::text);
      painter.popClip();
    }
    for (const auto& w : window.widgets) widget(window, w);
  }
};

// ---- cairo

void setColour(cairo_t* cr, const Colour& c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The painter of the PNGs.
class CairoPainter : public Painter {
 public:
  CairoPainter(cairo_t* cr, double width, double height)
      : m_cr(cr), m_width(width), m_height(height) {}

  void fill(const Box& box, const Colour& colour) override {
    const Box shown = nearScreen(box);
    if (shown.w <= 0 || shown.h <= 0) return;
    setColour(m_cr, colour);
    cairo_rectangle(m_cr, shown.x, shown.y, shown.w, shown.h);
    cairo_fill(m_cr);
  }

  void outline(const Box& box, double width, const Colour& colour) override {
    const Box edge = nearScreen(box);
    setColour(m_cr, colour);
    cairo_set_line_width(m_cr, width);
    cairo_rectangle(m_cr, edge.x + width / 2, edge.y + width / 2, edge.w - width, edge.h - width);
    cairo_stroke(m_cr);
  }

  void triangle(double tipX, double tipY, double baseX, double baseY, double baseWidth,
                const Colour& colour) override {
    cairo_move_to(m_cr, baseX, baseY);
    cairo_line_to(m_cr, baseX + baseWidth, baseY);
    cairo_line_to(m_cr, tipX, tipY);
    cairo_close_path(m_cr);
    setColour(m_cr, colour);
    cairo_fill(m_cr);
  }

  void text(std::string_view line, double x, double top, double height, double size,
            const Colour& colour) override {
    const std::string shown(line);
    cairo_set_font_size(m_cr, size);
    cairo_font_extents_t font;
    cairo_font_extents(m_cr, &font);
    setColour(m_cr, colour);
    cairo_move_to(m_cr, x, top + (height + font.ascent - font.descent) / 2);
    cairo_show_text(m_cr, shown.c_str());
  }

  double textWidth(std::string_view line, double size) override {
    const std::string shown(line);
    cairo_set_font_size(m_cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(m_cr, shown.c_str(), &extents);
    return extents.x_advance;
  }

  void pushClip(const Box& box) override {
    const Box shown = nearScreen(box);
    cairo_save(m_cr);
    cairo_rectangle(m_cr, shown.x, shown.y, std::max(0.0, shown.w), std::max(0.0, shown.h));
    cairo_clip(m_cr);
  }

  void popClip() override { cairo_restore(m_cr); }

 private:
  // The part of box near the screen: cairo's coordinates wrap round far beyond it (at 2^23).
  // The margin keeps edges that lie off the screen off it.
  Box nearScreen(const Box& box) const {
    const double left = std::max(box.x, -offScreenMargin);
    const double top = std::max(box.y, -offScreenMargin);
    const double right = std::min(box.right(), m_width + offScreenMargin);
    const double bottom = std::min(box.bottom(), m_height + offScreenMargin);
    return Box{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
  }

  cairo_t* m_cr;
  double m_width;
  double m_height;
};

// ---- files

// The font file, or "" when there is none.
std::string findFontFile() {
  if (::access(fontFile, R_OK) == 0) return fontFile;
  std::string found;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return found;
  if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(fontFamily))) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      // Only the family itself: fontconfig offers a stand-in for any name.
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
          FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
          std::strcmp(reinterpret_cast<const char*>(family), fontFamily) == 0)
        found = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
}

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// The font, shared by every painter of the process: cairo keeps it in its caches for as long
// as the process runs, so it is loaded once and never unloaded.
struct ScreenPainter::Font {
  cairo_font_face_t* face = nullptr;

  static const Font& get() {
    static const Font font = load();
    return font;
  }

 private:
  static Font load() {
    const std::string path = findFontFile();
    if (path.empty())
      throw StartError(std::string("screenshots need the font ") + fontFamily +
                       " (Debian package fonts-dejavu-core), which is not installed");
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw StartError("cannot start FreeType for screenshots");
    FT_Face ftFace = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &ftFace) != 0) {
      FT_Done_FreeType(library);
      throw StartError("cannot load the font " + path + " for screenshots");
    }
    Font font;
    font.face = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
    if (cairo_font_face_status(font.face) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(font.face);
      FT_Done_Face(ftFace);
      FT_Done_FreeType(library);
      throw StartError("cannot use the font " + path + " for screenshots");
    }
    return font;
  }
};

std::optional<Colour> keyColour(toolkit::ColourKey key) {
  switch (key) {
    case toolkit::ColourKey::red:
      return palette::red;
    case toolkit::ColourKey::green:
      return palette::green;
    case toolkit::ColourKey::yellow:
      return palette::yellow;
    case toolkit::ColourKey::blue:
      return palette::blue;
    case toolkit::ColourKey::none:
      break;
  }
  return std::nullopt;
}

void paintScene(const toolkit::Scene& scene, Painter& painter) {
  const ScenePaint paint{scene, painter, scene.lineHeight * textSizePerLine};
  painter.fill(Box{0, 0, static_cast<double>(scene.width), static_cast<double>(scene.height)},
               palette::background);
  for (const auto& window : scene.windows) paint.window(window);
}

std::string screenshotFileName(int number, std::string_view type) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", number);
  std::string name = std::string(digits) + "-";
  for (const char c : type) {
    const bool fit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
    name += fit ? c : '_';
  }
  return name + ".png";
}

ScreenPainter::ScreenPainter() : m_font(&Font::get()) {}

bool ScreenPainter::writePng(const toolkit::Scene& scene, int dirFd, const std::string& path,
                             std::string& error) const {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, std::max(1, scene.width), std::max(1, scene.height));
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_set_font_face(cr, m_font->face);
  CairoPainter painter(cr, scene.width, scene.height);
  paintScene(scene, painter);
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  if (drawn != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    error = std::string("cannot draw the screen: ") + cairo_status_to_string(drawn);
    return false;
  }

  // Written under a hidden name beside it, then renamed: a run that dies leaves no half picture.
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string part =
      path.substr(0, nameStart) + partPrefix + path.substr(nameStart) + partSuffix;
  // A new file of its own: whatever stands at the temporary name (a FIFO, a link, a hard link
  // to a file elsewhere) goes first, and is never opened.
  ::unlinkat(dirFd, part.c_str(), 0);
  const int fd = ::openat(dirFd, part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!out) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    cairo_surface_destroy(surface);
    return false;
  }
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface, writeToFile, out);
  cairo_surface_destroy(surface);
  errno = 0;
  bool complete = written == CAIRO_STATUS_SUCCESS && std::fflush(out) == 0 && !std::ferror(out);
  const int writeErrno = errno;
  complete = std::fclose(out) == 0 && complete;
  if (!complete) {
    if (written != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(written);
    } else {
      error = std::strerror(writeErrno != 0 ? writeErrno : errno);
    }
    ::unlinkat(dirFd, part.c_str(), 0);
    return false;
  }
  if (::renameat(dirFd, part.c_str(), dirFd, path.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlinkat(dirFd, part.c_str(), 0);
    return false;
  }
  return true;
}

Screenshots::Screenshots(std::string dir) : m_dir(std::move(dir)) {
  if (m_dir.empty()) throw StartError("--screenshot needs a folder");
  std::error_code ec;
  if (std::filesystem::symlink_status(m_dir, ec).type() == std::filesystem::file_type::not_found)
    std::filesystem::create_directories(m_dir, ec);
  if (ec) throw StartError("cannot make the screenshot folder " + m_dir + ": " + ec.message());
  struct stat st;
  if (::stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw StartError("the screenshot folder " + m_dir + " is not a folder");
  m_dirFd.reset(::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!m_dirFd || ::faccessat(m_dirFd.get(), ".", W_OK | X_OK, 0) != 0)
    throw StartError("cannot write in the screenshot folder " + m_dir + ": " +
                     std::strerror(errno));
}

void Screenshots::take(const toolkit::Scene& scene, std::string_view type) {
  const std::string name = screenshotFileName(++m_taken, type);
  if (m_failed) return;
  std::string error;
  if (!m_painter.writePng(scene, m_dirFd.get(), name, error)) {
    warn("cannot write the screenshot " + m_dir + "/" + name + " (" + error +
         "); no more screenshots");
    m_failed = true;
  }
}

}  // namespace host
