#include "language.h"

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// The C library's own UTF-8 locale, which every machine has.
constexpr char utf8Locale[] = "C.UTF-8";

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// Whether the machine has the locale name.
bool installed(const char* name) {
  const locale_t locale = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(locale);
  return true;
}

// The variable that names a locale that the machine lacks, in the order in which they
// count (LC_ALL over the categories' own over LANG); null when there is none.
const char* missingLocaleVariable() {
  static constexpr const char* variables[] = {"LC_ALL",     "LC_CTYPE",   "LC_MESSAGES",
                                              "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY",
                                              "LC_TIME",    "LANG"};
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    if (!installed(value)) return variable;
    // LC_ALL that the machine has decides every category.
    if (variable == variables[0]) return nullptr;
  }
  return nullptr;
}

// The language part of a locale's name: "de" of "de_DE.UTF-8@euro".
std::string languageOf(const std::string& locale) {
  return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

bool isLanguageCode(const std::string& code) {
  std::size_t letters = 0;
  while (letters < code.size() && lower(code[letters])) ++letters;
  if (letters < 2 || letters > 3) return false;
  if (letters == code.size()) return true;
  return code.size() == letters + 3 && code[letters] == '_' && upper(code[letters + 1]) &&
         upper(code[letters + 2]);
}

std::string setUpLanguage(const std::optional<std::string>& lang) {
  const bool found = std::setlocale(LC_ALL, "") != nullptr;
  if (lang) {
    // The catalogues follow LANGUAGE only where the messages' locale is not plain C.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!found || !messages || std::strcmp(messages, "C") == 0 ||
        std::strcmp(messages, "POSIX") == 0)
      std::setlocale(LC_ALL, utf8Locale);
    ::setenv("LANGUAGE", lang->c_str(), 1);
    return "";
  }
  if (found) return "";
  std::setlocale(LC_ALL, utf8Locale);
  const char* variable = missingLocaleVariable();
  if (!variable) return "";
  const std::string name = std::getenv(variable);
  const std::string language = languageOf(name);
  std::string line = "the locale " + name + " (" + variable +
                     ") is not installed on this machine, so the texts stay English";
  if (isLanguageCode(language))
    line += "; --lang " + language + " shows them in that language whatever locales it has";
  return line;
}

}  // namespace host
