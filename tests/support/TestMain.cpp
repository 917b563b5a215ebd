#include "tools/host/X11Setup.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The one main of the test programs. The parameter tree's timer, the components, the
// about window's modal loop and hosted plug-ins need the framework's message manager:
// one initialiser for the whole run, on the main thread, where the tests run.
int main (int argc, char** argv)
{
    tavik::host::initialiseX11();
    juce::ScopedJuceInitialiser_GUI framework;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
