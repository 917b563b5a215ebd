#pragma once

// Saved states built byte by byte, as another build, a hand edit or a damaged file
// would hand them to the loader, and parameter values set as a host sets them.

#include "plugin/TutorialProcessor.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::testing
{
using Bytes = std::vector<uint8_t>;

inline const std::string xmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

/** The persisted block: magic "VC2!", the text length as unsigned little-endian, the
    text, a terminating zero. lengthField, when given, is written in place of the
    text's true length. */
inline Bytes stateBlock (const std::string& text, std::optional<uint32_t> lengthField = std::nullopt)
{
    const auto length = lengthField.value_or (static_cast<uint32_t> (text.size()));
    Bytes bytes { 0x56, 0x43, 0x32, 0x21 };

    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<uint8_t> (length >> (8 * i)));

    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

/** The block of a document laid out as the plug-in saves one: the declaration, a
    space, then the root element. */
inline Bytes stateWithRoot (const std::string& root)
{
    return stateBlock (xmlDeclaration + " " + root);
}

/** Sets a parameter to a value in its own units through the host's path. Throws on an
    unknown id, so that a mistyped one fails loudly rather than leaving the value. */
inline void setReal (TutorialProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);

    if (parameter == nullptr)
        throw std::invalid_argument (std::string ("no parameter ") + id);

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace tavik::testing
