#pragma once

#include <string>
#include <vector>

namespace tavik::presets
{

/** The class ID of the audio processor component ("Audio Module Class") that a VST3
    module's factory lists, as the 32 hexadecimal digits that a preset file's header
    holds. Empty, with the reason in error, when the module does not load or lists no
    such class. */
std::string componentClassId (const std::string& modulePath, std::string& error);

/** A VST3 preset file (.vstpreset) holding a component's saved state: the header
    ('VST3', version 1, the class ID, the offset of the chunk list), the state as a
    'Comp' chunk, then the chunk list. Every number is little-endian; offsets and
    sizes have 64 bits. */
std::vector<unsigned char> vstPresetFile (const std::string& classId, const std::vector<unsigned char>& componentState);

} // namespace tavik::presets
