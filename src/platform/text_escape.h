// Text that came from a medium or from the host (file and member names, volume labels, image
// comments, host paths) as it may reach a terminal, stderr or a log. Whoever made the medium
// chose those bytes; a control character among them could move the cursor, rewrite a line
// already shown or change the terminal's modes.
#pragma once

#include <string>
#include <string_view>

namespace kz {

// The text with every control character escaped as \xHH: C0 (00h-1Fh), DEL (7Fh) and C1
// (80h-9Fh), whether a C1 character stands as a raw byte or in UTF-8 (U+0080-U+009F, each of
// its bytes escaped), and every byte that is not part of well-formed UTF-8 (a terminal without
// UTF-8 takes a raw 9Bh for CSI). Printable UTF-8 and backslashes pass as they are.
std::string escapedText(std::string_view text);

} // namespace kz
