/*
 * Produces the two parts of a VST3 preset file. componentClassId opens a plug-in module with
 * dlopen, runs its entry point, takes the first factory class in the audio-effect category and
 * writes that class's 16-byte ID as 32 uppercase hex digits. vstPresetFile wraps a component's
 * saved state in the preset layout around such an ID. The first function's result is meant as the
 * second's classId, whose header reserves exactly 32 bytes for it.
 */
#include "tools/presets/Vst3PresetFile.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace
{
void appendLittleEndian (std::vector<unsigned char>& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back (static_cast<unsigned char> ((value >> (8 * i)) & 0xff));
}

void appendText (std::vector<unsigned char>& bytes, const std::string& text)
{
    for (char c : text)
        bytes.push_back (static_cast<unsigned char> (c));
}
} // namespace

// The module is opened as a VST3 host opens it on Linux: entry point, factory, exit.
std::string tavik::presets::componentClassId (const std::string& modulePath, std::string& error)
{
    using namespace Steinberg;

    void* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        error = dlerror();
        return {};
    }

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();
    using GetFactoryFunction = IPluginFactory* (PLUGIN_API*) ();

    const auto entry = reinterpret_cast<EntryFunction> (dlsym (module, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ExitFunction> (dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (module, "GetPluginFactory"));
    std::string classId;

    // Short-circuit order matters here. ModuleEntry runs only once all three symbols have
    // resolved, and when it returns false ModuleExit is not called, since entry never succeeded.
    if (entry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! entry (module))
    {
        error = "it is no VST3 module for Linux";
    }
    else
    {
        if (auto* factory = getFactory())
        {
            // classId.empty() in the condition stops the loop at the first audio-effect class;
            // later classes are not examined.
            for (int32 index = 0; index < factory->countClasses() && classId.empty(); ++index)
            {
                PClassInfo info;

                if (factory->getClassInfo (index, &info) == kResultOk
                    && std::strncmp (info.category, kVstAudioEffectClass, PClassInfo::kCategorySize) == 0)
                {
                    // Without COM compatibility (Linux) a class ID's text is its 16 bytes
                    // in order, as FUID::toString writes it.
                    static constexpr char digits[] = "0123456789ABCDEF";

                    for (char c : info.cid)
                    {
                        const auto byte = static_cast<unsigned char> (c);
                        // The high nibble comes first, so a byte 0xA7 becomes "A7".
                        classId += digits[byte >> 4];
                        classId += digits[byte & 0x0f];
                    }
                }
            }

            // The factory is released before ModuleExit and dlclose, while the module code behind
            // it is still loaded.
            factory->release();
        }

        if (classId.empty())
            error = "its factory lists no audio processor component";

        moduleExit();
    }

    dlclose (module);
    return classId;
}

std::vector<unsigned char> tavik::presets::vstPresetFile (const std::string& classId,
                                                          const std::vector<unsigned char>& componentState)
{
    // Magic, version, 32-character class ID and list offset take 48 bytes, so the state starts at
    // offset 48. With 100 bytes of state the list sits at 148 and the file ends at 176.
    constexpr std::uint64_t headerSize = 4 + 4 + 32 + 8;
    const std::uint64_t listOffset = headerSize + componentState.size();

    std::vector<unsigned char> bytes;
    appendText (bytes, "VST3");
    appendLittleEndian (bytes, 1, 4);
    appendText (bytes, classId);
    appendLittleEndian (bytes, listOffset, 8);

    bytes.insert (bytes.end(), componentState.begin(), componentState.end());

    appendText (bytes, "List");
    appendLittleEndian (bytes, 1, 4);
    appendText (bytes, "Comp");
    appendLittleEndian (bytes, headerSize, 8);
    appendLittleEndian (bytes, componentState.size(), 8);

    return bytes;
}
