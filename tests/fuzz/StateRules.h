#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** What a saved state must be to be loaded, and what loading it must leave, as the fuzz
    targets and the tests that replay their corpus check it. */
namespace tavik::fuzz
{
/** True when the saved-state format admits the input: a magic, a positive length,
    and text (cut at the length, the data's end or a zero byte) that is XML the
    framework's reader can be trusted with (no document type, CDATA, processing
    instruction after the declaration or entity beyond the predefined five, valid
    UTF-8, each attribute once in an element), with the root tag "Tavik" in any
    letter case. Anything else must be ignored. */
bool isAdmissibleState (const uint8_t* data, size_t size);

/** Empty when the three parameter values lie on their grids and in range, else what is wrong. */
std::string gridProblem (float source, float satType, float gain);

/** Empty when saved is a state as the plug-in writes it (magic, length, text, a zero
    byte) that would be loaded, else what is wrong. */
std::string savedStateProblem (const std::vector<uint8_t>& saved);
} // namespace tavik::fuzz
