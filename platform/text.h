// UTF-8 for the places that hand text to something outside Qt: X11 titles and keysyms, the fake's
// transcript, the game double's event lines.
#pragma once

#include <string>

namespace platform {

void appendUtf8(std::string& out, char32_t c);
// Pairs surrogates; a lone one becomes U+FFFD, so the result is always valid UTF-8.
std::string toUtf8(const std::u16string& text);

} // namespace platform
