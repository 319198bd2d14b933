#include "extramenu.h"

#include <cstring>
#include <string_view>

#include "common.h"
#include "meminfo.h"
#include "ps.h"
#include "scanlog.h"
#include "sysinf.h"

namespace {

// The device's version file: lines of key=value.
constexpr char versionFile[] = "/.version";
// One read from the version file: a chunk of at most 127 characters and its terminator.
constexpr int versionChunkBytes = 128;
// The version file's key that names who built the device's software.
constexpr char creatorKey[] = "creator";

// The maker's team name: a device whose creator is exactly this gets no notice.
constexpr char teamName[] = N_("ExtraMenuDev");
// The notice's text, looked up whole so that a translation can move the name.
constexpr char noticeText[] = N_("Creator this plugin [ExtraMenuDev]");
// Whether text is "Creator this plugin [" + name + "]": the one team name in both places.
constexpr bool noticeNames(std::string_view text, std::string_view name) {
  constexpr std::string_view opening = "Creator this plugin [";
  return text.size() == opening.size() + name.size() + 1 &&
         text.substr(0, opening.size()) == opening &&
         text.substr(opening.size(), name.size()) == name && text.back() == ']';
}
static_assert(noticeNames(noticeText, teamName), "the notice names the team in brackets");
// The notice: an OK button and the information icon, starting on OK.
constexpr int noticeFlags = eMessageBox::btOK | eMessageBox::iconInfo;
constexpr int noticeDefault = eMessageBox::btOK;

// The menu window: rows shown at once, client width and client position (toolkit units).
constexpr int menuRowsShown = 10;
constexpr int menuWidth = 400;
constexpr ePoint menuPosition(170, 145);

// One menu entry: its text and the description in its help text, both through the
// catalogue, and the slot that opens its screen.
struct MenuRow {
  const char* text;
  const char* description;
  void (eExtraMenu::*open)();
};

// The entries in the order shown; an entry's number is its place here, from 1.
constexpr MenuRow menuRows[] = {
    {N_("process info"), N_("show current processes in memory"), &eExtraMenu::processinfo},
    {N_("memory info"), N_("show current used and free memory"), &eExtraMenu::meminfo},
    {N_("scan log"), N_("show scan log"), &eExtraMenu::scanlog},
    {N_("system info"), N_("show system info"), &eExtraMenu::sysinf},
};

// Runs a screen while the menu waits hidden; the screen's result is of no interest.
template <class Screen>
void openScreen(eWidget& menu) {
  menu.hide();
  Screen screen;
  screen.show();
  screen.exec();
  screen.hide();
  menu.show();
}

}  // namespace

eString versionValue(FILE* file, const char* key) {
  if (!file || !key) return eString();
  const std::size_t keyLength = std::strlen(key);
  char chunk[versionChunkBytes];
  // fgets gives null at the end of the file and on a read error alike.
  while (!std::ferror(file) && std::fgets(chunk, sizeof chunk, file)) {
    // strlen, not the bytes read: a chunk that starts with a NUL byte is an empty line.
    std::size_t length = std::strlen(chunk);
    if (length > 0 && chunk[length - 1] == '\n') chunk[--length] = '\0';
    if (length > keyLength && std::strncmp(chunk, key, keyLength) == 0 && chunk[keyLength] == '=')
      return eString(chunk + keyLength + 1, length - keyLength - 1);
  }
  return eString();
}

eString versionValue(const char* path, const char* key) {
  FILE* file = openRegularFile(path);
  if (!file) return eString();
  eString value = versionValue(file, key);
  std::fclose(file);
  return value;
}

eString getVersionInfo(const char* key) { return versionValue(versionFile, key); }

int runExtraMenu(const eString& creator) {
  if (creator != teamName) {
    eMessageBox notice(translated(noticeText), translated(teamName), noticeFlags, noticeDefault, 0);
    notice.show();
    notice.exec();
    notice.hide();
  }
  int result;
  {
    eExtraMenu menu;
    menu.show();
    result = menu.exec();
    menu.hide();
  }
  return result;
}

int plugin_exec(PluginParam*) { return runExtraMenu(getVersionInfo(creatorKey)); }

eExtraMenu::eExtraMenu()
    : eSetupWindow(translated(N_("Extra service menu")), menuRowsShown, menuWidth) {
  cmove(menuPosition);
  int number = 1;
  for (const MenuRow& row : menuRows) {
    auto* entry = new eListBoxEntryMenu(
        &list, translated(row.text),
        eString().sprintf("(%d) %s", number++, translated(row.description).c_str()));
    entry->selected.connect(SigC::slot(*this, row.open));
  }
}

eExtraMenu::~eExtraMenu() = default;

void eExtraMenu::processinfo() { openScreen<ePsDialog>(*this); }

void eExtraMenu::meminfo() { openScreen<eMemInfoDialog>(*this); }

void eExtraMenu::scanlog() { openScreen<eScanLogDialog>(*this); }

void eExtraMenu::sysinf() { openScreen<eSysInfDialog>(*this); }
