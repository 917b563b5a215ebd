#pragma once

#include <cstddef>

namespace tavik::state
{
/** True when text is XML that the framework's reader can be trusted with: the one-line
    documents the plug-in writes and what a reasonable hand edit of them would be.

    That is strict UTF-8 holding only XML characters; an optional XML declaration at
    the start whose pseudo-attributes hold plain tokens; one root element, nested at
    most a few levels, with ASCII names, each attribute once, quoted values; character
    data with the five predefined entities and character references; comments outside
    tags; white space; and nothing after the root element but white space and
    comments. No document type declaration (so no custom entities), no processing
    instruction, no CDATA section.

    The framework's reader reads past the end of its text on much else: an entity
    reference it cannot resolve is parsed again as markup from a temporary string, an
    unterminated character reference steps over the terminating zero, a malformed
    UTF-8 sequence is stepped over whole, and a processing instruction inside the
    root element followed by text never ends. */
bool isTrustedXml (const char* text, size_t size);
} // namespace tavik::state
