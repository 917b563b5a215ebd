// Restores LV2 states into the built LV2 bundle in a process of its own, from the plain
// LV2 host of the fuzz target, so that a test survives what would take a host down.
//
//   tavik_lv2_state_replay check FILE...
//       each file, an input of the lv2-state fuzz target, restored with the target's
//       checks (audio around every restore, nothing changed by a state that must be
//       refused, what is stored restored again); a failed check aborts
//   tavik_lv2_state_replay load FILE...
//       each file's bytes, a saved state of the plug-in's, restored into a fresh
//       instance as the wrapper's store writes it; then one line per file: the
//       settings the plug-in reports ("source satType gain")
//
// Exit status 0 when every file was restored as expected, 1 on wrong use or a bundle
// that does not load; a failed check ends the process with SIGABRT.

#include "tests/fuzz/Lv2StateHost.h"

#include <lv2/atom/atom.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
bool read (const char* path, std::vector<uint8_t>& bytes)
{
    std::ifstream file (path, std::ios::binary);
    bytes.assign (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
    return static_cast<bool> (file) || file.eof();
}

int check (int count, char** files)
{
    LLVMFuzzerInitialize (nullptr, nullptr);

    for (int i = 0; i < count; ++i)
    {
        std::vector<uint8_t> bytes;
        if (! read (files[i], bytes))
            return 1;

        std::printf ("%s\n", files[i]);
        std::fflush (stdout);
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
    }

    return 0;
}

int load (int count, char** files)
{
    for (int i = 0; i < count; ++i)
    {
        std::vector<uint8_t> bytes;
        if (! read (files[i], bytes))
            return 1;

        auto text = tavik::lv2::encodeStateText (bytes);
        std::vector<uint8_t> value (text.begin(), text.end());
        value.push_back (0);

        tavik::lv2::Lv2StateHost host (TAVIK_LV2_BUNDLE);
        if (host.restore ({ { tavik::lv2::stateKey, value, LV2_ATOM__String } }) != LV2_STATE_SUCCESS)
            return 1;

        // The plug-in reports what changed on its control output as audio runs.
        for (int block = 0; block < 4; ++block)
            host.run (256);

        const auto& p = host.reportedParameters();
        std::printf ("%.9g %.9g %.9g\n", p.source, p.satType, p.gain);
        std::fflush (stdout);
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && std::strcmp (argv[1], "check") == 0)
        return check (argc - 2, argv + 2);

    if (argc >= 3 && std::strcmp (argv[1], "load") == 0)
        return load (argc - 2, argv + 2);

    std::fprintf (stderr, "usage: tavik_lv2_state_replay check FILE... | load FILE...\n");
    return 1;
}
