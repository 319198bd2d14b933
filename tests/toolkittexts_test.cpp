// The stand-in toolkit's own texts: a message box's buttons come from the toolkit's catalogue,
// in German where the language asks for it, apart from the plug-in's catalogue.
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime.h"
#include "testsupport.h"
#include "toolkit.h"

namespace {

struct Button {
  std::string text;
  int width;
  bool operator==(const Button& o) const { return text == o.text && width == o.width; }
};

std::ostream& operator<<(std::ostream& out, const Button& b) {
  return out << '"' << b.text << "\" " << b.width << " wide";
}

// The box's buttons, left to right.
std::vector<Button> buttonsOf(const eMessageBox& box) {
  std::vector<Button> buttons;
  for (const eWidget* child : box.getChildren()) {
    if (dynamic_cast<const eButton*>(child))
      buttons.push_back({child->getText(), child->getSize().width()});
  }
  return buttons;
}

struct Case {
  const char* name;
  int flags;
  std::vector<Button> english;
  std::vector<Button> german;
};

const Case cases[] = {
    {"yes and no",
     eMessageBox::btYes | eMessageBox::btNo,
     {{"Yes", 80}, {"No", 80}},
     {{"Ja", 80}, {"Nein", 80}}},
    // "Abbrechen" is wider than the smallest button: the box makes room for the translation.
    {"ok and cancel",
     eMessageBox::btOK | eMessageBox::btCancel,
     {{"OK", 80}, {"Cancel", 80}},
     {{"OK", 80}, {"Abbrechen", 110}}},
};

class ToolkitTexts : public ::testing::Test {
 protected:
  void TearDown() override { testsupport::useDefaultCatalogue(); }
};

TEST_F(ToolkitTexts, MessageBoxButtonsAreInTheUsersLanguage) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::useDefaultCatalogue();
    EXPECT_EQ(buttonsOf(eMessageBox("Delete?", "Question", c.flags)), c.english);
    ASSERT_TRUE(testsupport::useGermanCatalogue());
    EXPECT_EQ(buttonsOf(eMessageBox("Delete?", "Question", c.flags)), c.german);
  }
}

TEST_F(ToolkitTexts, AreLookedUpInTheToolkitsOwnDomainNotThePlugins) {
  ASSERT_TRUE(testsupport::useGermanCatalogue());
  EXPECT_STREQ(dcgettext(toolkit::textDomain, "Yes", LC_MESSAGES), "Ja");
  // The plug-in's domain stays the current one and has no button texts of its own.
  EXPECT_STREQ(textdomain(nullptr), EXTRAMENU_TEXTDOMAIN);
  EXPECT_STREQ(dcgettext(nullptr, "Yes", LC_MESSAGES), "Yes");
  // Without the toolkit's catalogue bound its texts stay as they are.
  testsupport::TempDir empty;
  toolkit::bindTextDomain(empty.path());
  EXPECT_EQ(buttonsOf(eMessageBox("Delete?", "Question", 12)),
            (std::vector<Button>{{"Yes", 80}, {"No", 80}}));
  toolkit::bindTextDomain(EXTRAMENU_LOCALEDIR);
}

// Every text that the toolkit's sources mark (as the pot target extracts them) has a German
// translation, neither missing nor fuzzy.
TEST(ToolkitCatalogue, TranslatesEveryMarkedText) {
  testsupport::TempDir tmp;
  const std::string src = EXTRAMENU_SOURCE_DIR;
  const std::string pot = tmp / "toolkit.pot";
  std::string cmd = "cd '" + src +
                    "' && xgettext --language=C++ --keyword=N_ --from-code=UTF-8 --output='" + pot +
                    "' toolkit/src/*.cpp";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  cmd = "msgcmp '" + src + "/po/toolkit/de.po' '" + pot + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
