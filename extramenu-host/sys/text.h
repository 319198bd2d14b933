// Text that came from outside the host (a command's output, a name from a device image), made
// safe to show.
#pragma once

#include <string>
#include <string_view>

namespace host {

// text with every byte that could steer a terminal written as \xNN: control characters but
// the tab (C0, DEL, and C1 in UTF-8) and bytes that are not valid UTF-8. The rest, valid
// UTF-8, stays as it is.
std::string harmless(std::string_view text);

}  // namespace host
