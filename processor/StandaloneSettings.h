#pragma once

// The Standalone's settings file (~/.config/KestruneRoom.settings on Linux, where JUCE's standalone
// application has always kept it): the audio set-up, the plug-in's state and the window's place.
// JUCE's standalone window parses the set-up with its XmlDocument and decodes the state trusting the
// size written before it, so what it reads here has been read and checked first: a damaged value is
// left out (the window starts with its defaults), a good one is passed on as JUCE itself writes it.

#include "KestruneRoom.h"

#include <optional>

class KestruneStandaloneSettings : public KestrunePropertiesFile
{
  public:
    // The options JUCE's standalone application stores its settings with.
    static juce::PropertiesFile::Options options();

    explicit KestruneStandaloneSettings(const juce::File& file = options().getDefaultFile());
};

namespace kestrune
{
// An audio set-up (JUCE's AudioDeviceManager state, a DEVICESETUP element) rebuilt from the attributes
// and MIDI inputs a device manager writes and reads, each within bounds, as one line of XML; nothing
// when text is not such a document.
std::optional<juce::String> checkedAudioSetup(const juce::String& text);
} // namespace kestrune
