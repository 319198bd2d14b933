// Message boxes.
#include "emessagebox.h"

#include <algorithm>

#include "internal.h"
#include "scene.h"

// Marks a text for the toolkit's catalogue template; it is looked up where it is shown.
#define N_(text) text

namespace {

// Builds a modal box from a message, a caption and a set of button flags. The constructor measures
// the texts, sizes and centres the window, then creates the label and buttons as children, which
// the base widget deletes with the box. m_buttons pairs each flag value with its button, and
// m_current indexes the focused one. Left and right move that index, and the box closes with the
// chosen button's value.
constexpr int kScreenWidth = toolkit::screenWidth;
constexpr int kScreenHeight = toolkit::screenHeight;
constexpr int kCharWidth = 10;  // toolkit units per character of text
constexpr int kMargin = 10;
constexpr int kButtonGap = 10;
constexpr int kMinButtonWidth = 80;

// Characters, not bytes, of UTF-8 text.
int charCount(const std::string& text) {
  int count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of "é" count
  // as one.
  for (const unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

struct TextExtent {
  int lines = 0;
  int widest = 0;  // characters
};

TextExtent measure(const std::string& text) {
  TextExtent extent;
  std::size_t start = 0;
  // A newline ends a line but opens none at the end of the text: "a\n" is one line, "a\n\nb"
  // three, and an empty text has none.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++extent.lines;
    extent.widest = std::max(extent.widest, charCount(text.substr(start, end - start)));
    start = end + 1;
  }
  return extent;
}

}  // namespace

eMessageBox::eMessageBox(const eString& message, const eString& caption, int flags, int def,
                         int /*extraflags*/)
    : eWindow(0), m_message(message), m_caption(caption), m_flags(flags), m_default(def) {
  setText(caption);
  const int row = toolkit::detail::fontSize();

  // This table fixes the order of the buttons, whatever the order in which the caller combined the
  // flags.
  static const struct {
    int value;
    const char* text;
  } kinds[] = {{btOK, N_("OK")}, {btCancel, N_("Cancel")}, {btYes, N_("Yes")}, {btNo, N_("No")}};
  struct Wanted {
    int value;
    const char* text;  // in the user's language
    int width;
  };
  std::vector<Wanted> wanted;
  int buttonsWidth = 0;
  for (const auto& kind : kinds) {
    if (!(flags & kind.value)) continue;
    const char* text = toolkit::detail::translate(kind.text);
    // "OK" needs 2 * 10 + 20 = 40 and is raised to 80; a translation of ten characters gets 120.
    const int w = std::max(kMinButtonWidth, charCount(text) * kCharWidth + 2 * kMargin);
    buttonsWidth += (wanted.empty() ? 0 : kButtonGap) + w;
    wanted.push_back({kind.value, text, w});
  }

  // ---- size: the text, the caption and the row of buttons, within the screen
  const TextExtent extent = measure(message);
  const int buttonHeight = row + kMargin;
  // Without buttons the row takes no height, so the box ends below the text.
  const int buttonsRow = wanted.empty() ? 0 : buttonHeight + kMargin;
  // A text taller than the screen is cut to what fits.
  const int textHeight =
      std::clamp(std::max(1, extent.lines) * row, 0,
                 std::max(0, kScreenHeight - titleBarHeight - 2 * kMargin - buttonsRow));
  int width =
      std::max({extent.widest * kCharWidth, charCount(caption) * kCharWidth, buttonsWidth}) +
      2 * kMargin;
  width = std::clamp(width, 100, kScreenWidth);
  const int height = kMargin + textHeight + kMargin + buttonsRow;
  // cmove places the client area, so the title bar's height is added back to centre bar and client
  // area together.
  cmove(ePoint((kScreenWidth - width) / 2,
               (kScreenHeight - height - titleBarHeight) / 2 + titleBarHeight));
  cresize(eSize(width, height));

  // ---- children
  auto* label = new eLabel(this);
  label->setText(message);
  label->move(ePoint(kMargin, kMargin));
  label->resize(eSize(width - 2 * kMargin, textHeight));

  int x = (width - buttonsWidth) / 2;
  const int y = kMargin + textHeight + kMargin;
  for (const auto& [value, text, w] : wanted) {
    auto* button = new eButton(this);
    button->setText(text);
    button->move(ePoint(x, y));
    button->resize(eSize(w, buttonHeight));
    // The flag value is bound here, so a press ends the loop with that value as its result.
    button->pressed.connect(sigc::bind(sigc::mem_fun(*this, &eWidget::close), value));
    m_buttons.emplace_back(value, button);
    x += w + kButtonGap;
  }

  // A def that matches no button leaves m_current unchanged.
  for (std::size_t i = 0; i < m_buttons.size(); ++i) {
    if (m_buttons[i].first == def) m_current = i;
  }
  if (!m_buttons.empty()) setFocus(m_buttons[m_current].second);
}

eMessageBox::~eMessageBox() = default;

int eMessageBox::getCurrentButton() const {
  return m_buttons.empty() ? 0 : m_buttons[m_current].first;
}

std::vector<int> eMessageBox::getButtons() const {
  std::vector<int> values;
  for (const auto& button : m_buttons) values.push_back(button.first);
  return values;
}

int eMessageBox::eventHandler(const eWidgetEvent& event) {
  if (event.kind != eWidgetEvent::keyDown) return eWindow::eventHandler(event);
  switch (event.key) {
    case rcLeft:
      if (m_current > 0) --m_current;
      break;
    case rcRight:
      // Adding on the left keeps the test right for an empty list, where size() - 1 would wrap
      // around.
      if (m_current + 1 < m_buttons.size()) ++m_current;
      break;
    case rcOk:
      // A focused button takes the ok key before the box sees it; without buttons this closes with
      // 0.
      close(getCurrentButton());
      return 1;
    case rcExit:
      close(resultExit);
      return 1;
    default:
      return eWindow::eventHandler(event);
  }
  if (!m_buttons.empty()) setFocus(m_buttons[m_current].second);
  return 1;
}
