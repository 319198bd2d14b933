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
#include <string>
#include FT_FREETYPE_H

#include "elistbox.h"
#include "emessagebox.h"
#include "eskin.h"
#include "ewindow.h"
#include "options.h"
#include "utf8.h"

namespace host {

namespace {

// The font (Debian package fonts-dejavu-core) where Debian puts it; elsewhere fontconfig is
// asked for the family.
constexpr char fontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char fontFamily[] = "DejaVu Sans";
// The skin value that gives the line height, and the height when the skin has none (units).
constexpr char fontSizeKey[] = "fontsize";
constexpr int defaultFontSize = 20;
// The em size of text as a share of its line height: DejaVu Sans's ascent and descent add up
// to 1.16 em, so a line of text fills 93% of its row.
constexpr double textSizePerLine = 0.8;
// The title's em size in units; the title bar is eWindow::titleBarHeight high.
constexpr double titleTextSize = 20;
// Room before a title and before a list row's text, and the width of a list's scroll marks
// (units).
constexpr double titleInset = 10;
constexpr double rowInset = 4;
constexpr double scrollMarkWidth = 10;
// The outline of a focused button that has a colour key (units).
constexpr double focusOutline = 3;
// The colour swatch of a label that shows a colour key: its width, and its margin to the text
// and to its row's edges (units).
constexpr double swatchWidth = 24;
constexpr double swatchMargin = 4;
// The narrowest advance of a DejaVu Sans glyph that takes room at all (em): a line is laid
// out only as far as such glyphs could reach across the screen.
constexpr double narrowestGlyph = 0.25;
// How far past the screen's edges shapes are cut off (units), and how far left of it a line of
// text may start and still be drawn: as far as 2^16 characters of 16 units reach, within
// cairo's range.
constexpr double offScreenMargin = 16;
constexpr double farLeft = 1 << 20;
// The temporary name a picture is written under before it takes its own.
constexpr char partPrefix[] = ".";
constexpr char partSuffix[] = ".part";

// ---- text

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One line of widget text as cairo can draw it (cairo refuses text that is not UTF-8): each
// invalid sequence becomes U+FFFD, a tab a blank, other control characters '?'; at most
// maxChars characters.
std::string drawableText(std::string_view line, std::size_t maxChars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size() && chars < maxChars; ++chars) {
    std::uint32_t cp = utf8::decode(line, i);
    if (cp == '\t') cp = ' ';
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) cp = '?';
    appendUtf8(out, cp);
  }
  return out;
}

// A text's line without its line end ("\n", "\r\n" or a lone "\r").
std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The first line of a text (a title, a button's text, a list entry).
std::string_view firstLine(std::string_view text) {
  return withoutLineEnd(text.substr(0, text.find('\n')));
}

// ---- drawing

struct Box {
  double x, y, w, h;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
};

void setColour(cairo_t* cr, const Colour& c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The part of box near the screen: cairo's coordinates wrap round far beyond it (at 2^23), and
// a widget may lie anywhere. The margin keeps edges that lie off the screen off it.
Box nearScreen(const Box& box) {
  const double left = std::max(box.x, -offScreenMargin);
  const double top = std::max(box.y, -offScreenMargin);
  const double right = std::min(box.right(), screenWidth + offScreenMargin);
  const double bottom = std::min(box.bottom(), screenHeight + offScreenMargin);
  return Box{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

void fill(cairo_t* cr, const Box& box, const Colour& c) {
  const Box shown = nearScreen(box);
  if (shown.w <= 0 || shown.h <= 0) return;
  setColour(cr, c);
  cairo_rectangle(cr, shown.x, shown.y, shown.w, shown.h);
  cairo_fill(cr);
}

// Draws everything that follows clipped to box (and to the screen) until the scope ends.
class Clip {
 public:
  Clip(cairo_t* cr, const Box& box) : m_cr(cr) {
    const Box shown = nearScreen(box);
    cairo_save(cr);
    cairo_rectangle(cr, shown.x, shown.y, shown.w, shown.h);
    cairo_clip(cr);
  }
  ~Clip() { cairo_restore(m_cr); }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

 private:
  cairo_t* m_cr;
};

// What the widgets of one picture are drawn with.
struct Canvas {
  cairo_t* cr;
  double lineHeight;     // the skin's line height: one row of text (units)
  double textSize;       // the em size of text (units)
  const eWidget* focus;  // the waiting window's focused widget, or null

  // How many characters of a line starting at x could show before right (and the screen's
  // edge).
  std::size_t charsBefore(double x, double right) const {
    const double room = std::min(right, static_cast<double>(screenWidth)) - x;
    if (room <= 0) return 0;
    return static_cast<std::size_t>(room / (narrowestGlyph * textSize)) + 2;
  }

  // The line's text from x with its row's top at rowTop, in the middle of a row rowHeight high.
  void text(std::string_view line, double x, double rowTop, double rowHeight, double right,
            const Colour& colour) const {
    if (x < -farLeft || x >= screenWidth || rowTop >= screenHeight || rowTop + rowHeight <= 0)
      return;
    const std::string shown = drawableText(line, charsBefore(x, right));
    if (shown.empty()) return;
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    setColour(cr, colour);
    cairo_move_to(cr, x, rowTop + (rowHeight + font.ascent - font.descent) / 2);
    cairo_show_text(cr, shown.c_str());
  }

  // The line's text centred in box.
  void centredText(std::string_view line, const Box& box, const Colour& colour) const {
    const std::string shown = drawableText(line, charsBefore(box.x, box.right()));
    if (shown.empty()) return;
    cairo_text_extents_t extents;
    cairo_text_extents(cr, shown.c_str(), &extents);
    text(shown, box.x + (box.w - extents.x_advance) / 2, box.y, box.h, box.right(), colour);
  }
};

void drawWidget(const Canvas& canvas, const eWidget& w, double originX, double originY);

void drawChildren(const Canvas& canvas, const eWidget& parent, double originX, double originY) {
  for (const eWidget* child : parent.getChildren()) drawWidget(canvas, *child, originX, originY);
}

// The current entry: marked on the list that has the keys, dimmer on any other.
void drawList(const Canvas& canvas, const eListBoxBase& list, const Box& box) {
  const int count = list.getCount();
  if (count == 0) return;
  const double rowHeight = list.getItemHeight() > 0 ? list.getItemHeight() : canvas.lineHeight;
  const int rows = list.visibleRows();
  const int current = list.getCurrentIndex();
  int top = std::clamp(list.getTop(), 0, count - 1);
  // The toolkit keeps the current entry in view; so does the picture.
  if (current >= 0 && current < top) top = current;
  if (current >= 0 && current >= top + rows) top = current - rows + 1;
  const bool focused = &list == canvas.focus;
  const double markX = box.right() - rowInset - scrollMarkWidth;
  // Rows above the screen are not laid out.
  const int firstShown = box.y < 0 ? static_cast<int>(-box.y / rowHeight) : 0;
  for (int i = firstShown; i < rows && top + i < count; ++i) {
    const double rowTop = box.y + i * rowHeight;
    if (rowTop >= screenHeight) break;
    eListBoxEntry* entry = list.entryAt(top + i);
    if (!entry) continue;
    const bool isCurrent = top + i == current;
    std::string_view text;
    if (const auto* textEntry = dynamic_cast<const eListBoxEntryText*>(entry)) {
      text = textEntry->getText();
    } else {
      text = entry->redraw(nullptr, eRect(), isCurrent);
    }
    Colour ink = palette::text;
    if (isCurrent) {
      fill(canvas.cr, Box{box.x, rowTop, box.w, rowHeight},
           focused ? palette::highlight : palette::highlightInactive);
      if (focused) ink = palette::darkText;
    }
    canvas.text(firstLine(text), box.x + rowInset, rowTop, rowHeight, box.right(), ink);

    // More above the first row, or below the last.
    const bool markUp = i == 0 && top > 0;
    const bool markDown = i == rows - 1 && top + rows < count;
    if ((markUp || markDown) && box.w > 4 * scrollMarkWidth) {
      fill(canvas.cr, Box{markX - rowInset, rowTop, scrollMarkWidth + 2 * rowInset, rowHeight},
           isCurrent ? (focused ? palette::highlight : palette::highlightInactive)
                     : palette::client);
      const double mid = rowTop + rowHeight / 2;
      const double half = std::min(scrollMarkWidth * 0.6, rowHeight * 0.5) / 2;
      const double base = markUp ? mid + half : mid - half;
      cairo_move_to(canvas.cr, markX, base);
      cairo_line_to(canvas.cr, markX + scrollMarkWidth, base);
      cairo_line_to(canvas.cr, markX + scrollMarkWidth / 2, markUp ? mid - half : mid + half);
      cairo_close_path(canvas.cr);
      setColour(canvas.cr, ink);
      cairo_fill(canvas.cr);
    }
  }
}

// Lines one line height apart from the label's top; a colour key's swatch before the first.
void drawLabel(const Canvas& canvas, const eLabel& label, const Box& box) {
  double x = box.x;
  if (const auto colour = keyColour(label.getShortcutPixmap())) {
    fill(canvas.cr,
         Box{x, box.y + swatchMargin, swatchWidth,
             std::max(1.0, canvas.lineHeight - 2 * swatchMargin)},
         *colour);
    x += swatchWidth + swatchMargin;
  }
  const double bottom = std::min(box.bottom(), static_cast<double>(screenHeight));
  std::string_view rest = label.getText();
  for (double rowTop = box.y; !rest.empty() && rowTop < bottom; rowTop += canvas.lineHeight) {
    const std::size_t end = rest.find('\n');
    // Rows above the screen are passed over without laying them out.
    if (rowTop + canvas.lineHeight > 0)
      canvas.text(withoutLineEnd(rest.substr(0, end)), x, rowTop, canvas.lineHeight, box.right(),
                  palette::text);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// Filled in its colour key's colour; the focused one outlined (or, without a colour key,
// highlighted).
void drawButton(const Canvas& canvas, const eButton& button, const Box& box) {
  std::optional<Colour> key = keyColour(button.getShortcut());
  if (!key) key = keyColour(button.getShortcutPixmap());
  const bool focused = &button == canvas.focus;
  Colour face = key ? *key : (focused ? palette::highlight : palette::button);
  fill(canvas.cr, box, face);
  if (focused && key) {
    const Box edge = nearScreen(box);
    setColour(canvas.cr, palette::text);
    cairo_set_line_width(canvas.cr, focusOutline);
    cairo_rectangle(canvas.cr, edge.x + focusOutline / 2, edge.y + focusOutline / 2,
                    edge.w - focusOutline, edge.h - focusOutline);
    cairo_stroke(canvas.cr);
  }
  const bool light = (key && key->r == palette::yellow.r && key->g == palette::yellow.g &&
                      key->b == palette::yellow.b) ||
                     (!key && focused);
  canvas.centredText(firstLine(button.getText()), box, light ? palette::darkText : palette::text);
}

// A widget at its place, drawn within its own rectangle only; its children may reach past it.
void drawWidget(const Canvas& canvas, const eWidget& w, double originX, double originY) {
  if (!w.isVisible()) return;
  const Box box{originX + w.getPosition().x(), originY + w.getPosition().y(),
                static_cast<double>(w.getSize().width()),
                static_cast<double>(w.getSize().height())};
  if (box.w > 0 && box.h > 0 && box.x < screenWidth && box.y < screenHeight && box.right() > 0 &&
      box.bottom() > 0) {
    const Clip clip(canvas.cr, box);
    if (const auto* list = dynamic_cast<const eListBoxBase*>(&w)) {
      drawList(canvas, *list, box);
    } else if (const auto* button = dynamic_cast<const eButton*>(&w)) {
      drawButton(canvas, *button, box);
    } else if (const auto* label = dynamic_cast<const eLabel*>(&w)) {
      drawLabel(canvas, *label, box);
    } else if (!w.getText().empty()) {
      canvas.text(firstLine(w.getText()), box.x, box.y, canvas.lineHeight, box.right(),
                  palette::text);
    }
  }
  drawChildren(canvas, w, box.x, box.y);
}

// A top-level window: its frame, the title bar above the client area, the client area and
// its children, which are drawn where they fall even past the client area.
void drawWindow(cairo_t* cr, const eWindow& window, bool active, double lineHeight,
                double textSize) {
  const eRect client = window.getClientRect();
  const Box area{static_cast<double>(client.left()), static_cast<double>(client.top()),
                 static_cast<double>(client.width()), static_cast<double>(client.height())};
  const Box title{area.x, area.y - eWindow::titleBarHeight, area.w,
                  static_cast<double>(eWindow::titleBarHeight)};
  fill(cr, Box{title.x - 1, title.y - 1, title.w + 2, title.h + area.h + 2}, palette::frame);
  fill(cr, title, active ? palette::titleBar : palette::titleBarInactive);
  fill(cr, area, palette::client);

  std::string_view caption = window.getText();
  if (const auto* box = dynamic_cast<const eMessageBox*>(&window); box && caption.empty())
    caption = box->getCaption();
  {
    const Clip clip(cr, title);
    cairo_set_font_size(cr, titleTextSize);
    const Canvas titleCanvas{cr, title.h, titleTextSize, nullptr};
    titleCanvas.text(firstLine(caption), title.x + titleInset, title.y, title.h, title.right(),
                     palette::text);
  }

  cairo_set_font_size(cr, textSize);
  const Canvas canvas{cr, lineHeight, textSize, active ? window.getEffectiveFocus() : nullptr};
  drawChildren(canvas, window, area.x, area.y);
}

// The whole screen while active waits.
void drawScreen(cairo_t* cr, cairo_font_face_t* face, const eWidget& active) {
  int lineHeight = eSkin::getActive()->queryValue(fontSizeKey, defaultFontSize);
  if (lineHeight <= 0) lineHeight = defaultFontSize;
  const double textSize = lineHeight * textSizePerLine;

  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_set_font_face(cr, face);

  fill(cr, Box{0, 0, screenWidth, screenHeight}, palette::background);
  for (const eWidget* w : toolkit::topLevels()) {
    if (!w->isVisible()) continue;
    if (const auto* window = dynamic_cast<const eWindow*>(w)) {
      drawWindow(cr, *window, w == &active, lineHeight, textSize);
    } else {
      // A widget made without a parent: at its place on the screen, without decoration.
      cairo_set_font_size(cr, textSize);
      drawWidget(Canvas{cr, static_cast<double>(lineHeight), textSize, nullptr}, *w, 0, 0);
    }
  }
}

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
      throw UsageError(std::string("screenshots need the font ") + fontFamily +
                       " (Debian package fonts-dejavu-core), which is not installed");
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw UsageError("cannot start FreeType for screenshots");
    FT_Face ftFace = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &ftFace) != 0) {
      FT_Done_FreeType(library);
      throw UsageError("cannot load the font " + path + " for screenshots");
    }
    Font font;
    font.face = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
    if (cairo_font_face_status(font.face) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(font.face);
      FT_Done_Face(ftFace);
      FT_Done_FreeType(library);
      throw UsageError("cannot use the font " + path + " for screenshots");
    }
    return font;
  }
};

std::optional<Colour> keyColour(std::string_view name) {
  if (name == "red") return palette::red;
  if (name == "green") return palette::green;
  if (name == "yellow") return palette::yellow;
  if (name == "blue") return palette::blue;
  return std::nullopt;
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

void prepareScreenshotFolder(const std::string& dir) {
  if (dir.empty()) throw UsageError("--screenshot needs a folder");
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) ||
        ::stat(dir.c_str(), &st) != 0)
      throw UsageError("cannot make the screenshot folder " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw UsageError("the screenshot folder " + dir + " is not a folder");
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw UsageError("cannot write in the screenshot folder " + dir + ": " + std::strerror(errno));
}

ScreenPainter::ScreenPainter() : m_font(&Font::get()) {}

bool ScreenPainter::writePng(const eWidget& active, const std::string& path,
                             std::string& error) const {
  return writePng(active, AT_FDCWD, path, error);
}

bool ScreenPainter::writePng(const eWidget& active, int dirFd, const std::string& path,
                             std::string& error) const {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, screenWidth, screenHeight);
  cairo_t* cr = cairo_create(surface);
  drawScreen(cr, m_font->face, active);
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
  const int fd =
      ::openat(dirFd, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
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

ScreenshotKeys::ScreenshotKeys(std::string dir) : m_dir(std::move(dir)), m_dirFd(AT_FDCWD) {
  prepareScreenshotFolder(m_dir);
}

ScreenshotKeys::ScreenshotKeys(int dirFd) : m_dirFd(dirFd) {}

toolkit::KeySource* ScreenshotKeys::wrap(toolkit::KeySource* inner) {
  m_inner = inner;
  return this;
}

int ScreenshotKeys::nextKey(eWidget& window, int depth) {
  const std::string name = screenshotFileName(++m_taken, toolkit::typeName(window));
  if (!m_failed) {
    std::string error;
    const std::string path = m_dirFd == AT_FDCWD ? m_dir + "/" + name : name;
    if (!m_painter.writePng(window, m_dirFd, path, error)) {
      std::fprintf(stderr,
                   "extramenu-host: cannot write the screenshot %s/%s (%s); no more screenshots\n",
                   m_dir.c_str(), name.c_str(), error.c_str());
      m_failed = true;
    }
  }
  return m_inner ? m_inner->nextKey(window, depth) : rcExit;
}

}  // namespace host
