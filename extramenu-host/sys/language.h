// The language of the texts: the locale from the environment, or a language chosen by its
// code (--lang), which holds whatever locales the machine has.
#pragma once

#include <optional>
#include <string>

namespace host {

// Whether code names a language as --lang takes it: two or three lower-case letters,
// optionally followed by '_' and a country's two capitals ("de", "pt_BR").
bool isLanguageCode(const std::string& code);

// Sets the process's locale from the environment. With lang, the message catalogues are
// those of that language (LANGUAGE), in a UTF-8 locale of the C library where the environment
// gives none that the catalogues follow. Returns the line to show the user when the
// environment names a locale that this machine does not have and no lang was given (the
// process then goes on in C.UTF-8), else "".
std::string setUpLanguage(const std::optional<std::string>& lang);

}  // namespace host
