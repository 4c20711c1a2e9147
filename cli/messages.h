// The words both programs use when a file fails them: one table from an
// error number to what it means, and the one form of the line that says
// what failed. quoteprep's commands and quoteshow's line on standard error
// all say a refusal the same way.
#pragma once

#include <string>
#include <string_view>

#include "runtime/platform.h"

namespace cli {

// A missing or empty quote file is made from a text by the import.
inline constexpr std::string_view kImportAdvice = "make it: quoteprep --import FILE";

// A prepared quote file whose text holds a byte that a rewrite by lines
// would misread (the glyph ♪ is byte 13, → byte 26) is left as it is:
// its text changes by the import.
inline constexpr std::string_view kEditAndImport =
    "to change the text, edit it and import it again: quoteprep --import FILE";

// What a rewrite by lines reads such a byte as: "a line end", "the end of
// the data" (Ctrl-Z), "part of a line end" (an LF).
std::string_view misreadAs(unsigned char byte);

// What an error number says beyond itself; "" where the number is all.
std::string_view causeOf(int error);

// What a name reaches that is no regular file ("a directory", "a FIFO", "a
// socket", "a device"); "" for a regular file or nothing at all.
std::string_view kindOf(rt::Platform& os, const std::string& name);

// Why the file `name` was refused with `error`: a missing file, a name that
// reaches a directory, FIFO, socket or device (as error 75 for them and for
// a file that may not be read look alike), else causeOf.
std::string refusalCause(rt::Platform& os, const std::string& name, int error);

// The same for the quote file: a missing one names the import that makes it.
std::string quoteFileCause(rt::Platform& os, int error);

// A quote file of the user's own that may not be written: quoteshow opens
// it for writing too, and is refused.
std::string readOnlyCause();

// "WHAT (error N)", then "; CAUSE" where there is one.
std::string failure(std::string_view what, int error, std::string_view cause);

}  // namespace cli
