// The VST3 bundle that the host tests load: the one built in this tree, or the one an
// installer put on the system, named by TAVIK_TEST_BUNDLE (the installer's test runs
// the host tests on what it installed).

#pragma once

#include <juce_core/juce_core.h>

namespace tavik::testing
{
inline juce::File bundleUnderTest()
{
    const auto installed = juce::SystemStats::getEnvironmentVariable ("TAVIK_TEST_BUNDLE", {});
    return installed.isNotEmpty() ? juce::File (installed) : juce::File (TAVIK_BUNDLE);
}
} // namespace tavik::testing
