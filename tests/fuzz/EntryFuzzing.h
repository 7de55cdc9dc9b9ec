#pragma once

// For the harnesses that reach the processor through a format's entry point, which builds it without a
// preferences folder: the processors keep their preferences in a folder of the harness's own.

#include <juce_core/juce_core.h>

#include <cstdlib>

// The folder, made and named to the processors; the harness removes it at exit.
inline juce::File preferencesFolderOfOurOwn()
{
    const auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("kestrune-fuzz", "", false);
    folder.createDirectory();
    setenv("KESTRUNE_PREFERENCES_FOLDER", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}
