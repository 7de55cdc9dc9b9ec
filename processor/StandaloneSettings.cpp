/*
 * Checks the values JUCE's standalone window reads back from its settings file before it sees
 * them. The audio set-up is parsed and rebuilt as a new DEVICESETUP element holding only known
 * attributes that pass the bounds checks below, plus at most 256 MIDI inputs. The saved state is
 * kept only when it is a whole state string. The constructor does this once, after the base class
 * has loaded the file.
 */
#include "StandaloneSettings.h"

#include <cmath>

namespace
{
constexpr const char* kAudioSetupKey = "audioSetup";
constexpr const char* kStateKey = "filterState";

// Device and MIDI port names as systems give them are short; a set-up is a handful of them.
constexpr int kMaxNameLength = 1024;
constexpr int kMaxMidiInputs = 256;
// A channel mask as the device manager writes it: one binary digit per channel.
constexpr int kMaxChannels = 1024;

bool isName(const juce::String& text)
{
    return text.length() <= kMaxNameLength;
}

bool isChannelMask(const juce::String& text)
{
    return text.length() <= kMaxChannels && text.containsOnly("01");
}

bool isRate(const juce::String& text)
{
    const auto rate = text.getDoubleValue();
    // Both tests are needed: getDoubleValue reads a leading number, so "48000x" would pass the
    // range check alone, and the character test also rejects signs and exponents such as "4.8e4".
    return text.trim().containsOnly("0123456789.") && std::isfinite(rate) && rate >= 1000.0 && rate <= 1000000.0;
}

bool isBlockSize(const juce::String& text)
{
    const auto size = text.getIntValue();
    // The length test runs on the untrimmed text, so any text of seven or more characters fails,
    // whatever number it reads as.
    return text.trim().containsOnly("0123456789") && text.length() <= 6 && size >= 1 && size <= 65536;
}
} // namespace

std::optional<juce::String> kestrune::checkedAudioSetup(const juce::String& text)
{
    const auto document = parseXml(text.toStdString(), XmlDepth::wholeTree);
    if (document == nullptr || !document->hasTagName("DEVICESETUP"))
        return std::nullopt;

    juce::XmlElement setup("DEVICESETUP");
    // A missing or failing attribute is simply left out of the rebuilt element; it never rejects
    // the whole set-up.
    const auto copy = [&](const juce::XmlElement& from, juce::XmlElement& to, const char* name, bool (*valid)(const juce::String&)) {
        if (from.hasAttribute(name) && valid(from.getStringAttribute(name)))
            to.setAttribute(name, from.getStringAttribute(name));
    };
    for (const char* name : {"deviceType", "audioDeviceName", "audioOutputDeviceName", "audioInputDeviceName",
                             "defaultMidiOutput", "defaultMidiOutputDevice"})
        copy(*document, setup, name, isName);
    copy(*document, setup, "audioDeviceRate", isRate);
    copy(*document, setup, "audioDeviceBufferSize", isBlockSize);
    copy(*document, setup, "audioDeviceInChans", isChannelMask);
    copy(*document, setup, "audioDeviceOutChans", isChannelMask);

    int inputs = 0;
    for (const auto* input : document->getChildWithTagNameIterator("MIDIINPUT"))
    {
        // Inputs from the 257th on are dropped. Each kept input gets an element even when neither
        // of its attributes passes.
        if (++inputs > kMaxMidiInputs)
            break;
        auto* kept = setup.createNewChildElement("MIDIINPUT");
        copy(*input, *kept, "name", isName);
        copy(*input, *kept, "identifier", isName);
    }
    return setup.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::PropertiesFile::Options KestruneStandaloneSettings::options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = JucePlugin_Name;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#endif
    return options;
}

KestruneStandaloneSettings::KestruneStandaloneSettings(const juce::File& file) : KestrunePropertiesFile(file, options())
{
    if (containsKey(kAudioSetupKey))
    {
        if (const auto setup = kestrune::checkedAudioSetup(getValue(kAudioSetupKey)))
            setValue(kAudioSetupKey, *setup);
        else
            removeValue(kAudioSetupKey);
    }
    // A failing state is removed rather than passed on, since JUCE's decoder trusts the size
    // written before it.
    if (containsKey(kStateKey) && !kestrune::isStateString(getValue(kStateKey).toStdString()))
        removeValue(kStateKey);
}
