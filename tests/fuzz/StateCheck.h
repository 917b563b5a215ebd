#pragma once

#include "plugin/Parameters.h"
#include "plugin/TutorialProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

/** The properties that every byte sequence handed to setStateInformation must keep,
    shared by the fuzz target and the tests that replay its corpus. */
namespace tavik::fuzz
{
/** Loads the input into the processor and checks what it did: nothing at all for an
    input that must be ignored; for one that must be taken, parameters on their grid
    and in range, and a saved state that is well formed, holds what the input held and
    loads back to the same values. Returns an empty string when all of it holds, else
    what failed. */
std::string checkStateInput (TutorialProcessor& processor, const uint8_t* data, size_t size);
} // namespace tavik::fuzz
