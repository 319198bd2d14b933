// The toolkit's shared state, private to its sources.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#include "runtime.h"

namespace toolkit::detail {

// Widgets without a parent, in creation order.
std::vector<eWidget*>& topLevelList();
// The widgets whose modal loops run, outermost first.
std::vector<eWidget*>& modalList();
// The key source set last, or null.
KeySource* keySource();
// The printf-style text of fmt and args, of any length (empty for a null fmt).
std::string vformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
// Hands one debug line to the sink in force.
void emitDebug(std::string_view line);
// The translation of one of the toolkit's own texts in its text domain (text itself where the
// catalogue has none).
const char* translate(const char* text);
// The skin's "fontsize" (default 20, at least 1): one text row, in toolkit units.
int fontSize();

}  // namespace toolkit::detail
