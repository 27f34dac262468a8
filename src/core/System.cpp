/*
 * Formats printf-style text in memory, one pass to measure and one to fill, then hands it to
 * WriteText in one piece.
 */
#include "core/System.h"

namespace Sys {

bool PrintText(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    const bool written = PrintTextV(stream, format, args);
    va_end(args);
    return written;
}

bool PrintTextV(std::FILE* stream, const char* format, std::va_list args)
{
    // The measuring pass uses up args, so the filling pass needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return length >= 0 && WriteText(stream, text);
}

} // namespace Sys
