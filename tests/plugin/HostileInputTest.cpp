// Hostile and damaged input through every way a document comes in: host state, pasted text, preset
// files and both preferences files. Each input is refused (or gives the default preferences) and
// changes nothing else; the well-formed ones that once hung or were refused load as any other.
#include "HostileDocuments.h"
#include "KestruneRoom.h"
#include "PluginTestUtils.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Deprecation warnings stay silenced from here to the matching end macro at the close of the
// namespace.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
using kestrune::plugintest::blobOf;
using namespace kestrune::plugintest::hostile;

// Each test gets a fresh folder of its own, which holds the preferences folders, the preset files
// and the special file entries it places.
class HostileInput : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart, and
        // getNonexistentChildFile steps past a name that is already taken.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("kestrune-hostile-" + juce::String(::getpid()), "");
        // If the folder cannot be made, the test stops here, before anything is placed in it.
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The processor takes its preferences folder when it is built, so a preferences file must
    // already be in place before this call.
    std::unique_ptr<KestruneRoom> makeProcessor(const juce::File& preferences) const
    {
        return std::make_unique<KestruneRoom>(preferences);
    }

    // These are the bytes a host would save, so comparing them before and after a load catches a
    // change to any parameter, the preset name, the lock or the size.
    static std::string hostText(KestruneRoom& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }

    // This moves every saved value away from its default, so a refused load that reset anything
    // would show. For example, k = 13 gives 0.37 + 0.6123 = 0.9823, and k = 14 gives 1.0294, which
    // fmod wraps to 0.0294.
    static void changeEverything(KestruneRoom& p)
    {
        for (int k = 0; k < 20; ++k)
            p.setParameter(k, std::fmod(0.37f + 0.0471f * static_cast<float>(k), 1.0f));
        p.setPresetName("Before");
        p.mixLock = false;
        p.uiWidth = 900;
    }

    juce::File folder;
};

// One processor takes every input in turn, and each result is compared with the same snapshot, so
// a change that any input leaves behind fails its own check.
TEST_F(HostileInput, EveryDocumentEntryRefusesItAndChangesNothing)
{
    auto processor = makeProcessor(folder.getChildFile("prefs"));
    changeEverything(*processor);
    const auto before = hostText(*processor);
    const auto preset = folder.getChildFile("input.kpreset");

    for (const auto& input : hostileInputs())
    {
        // A link or a FIFO exists only as a file entry and has no document bytes, so it goes only
        // through the preset-file path.
        if (input.special == Special::none)
        {
            const auto blob = blobOf(input.document);
            processor->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
            EXPECT_EQ(hostText(*processor), before) << "host state: " << input.what;

            processor->setStateFromText(
                juce::String::fromUTF8(input.document.data(), static_cast<int>(input.document.size())));
            EXPECT_EQ(hostText(*processor), before) << "paste: " << input.what;
        }
        // place deletes the previous entry first, so each input stands alone in the same preset
        // path.
        place(input, preset, input.document);
        processor->loadPresetFile(preset);
        EXPECT_EQ(hostText(*processor), before) << "preset file: " << input.what;
    }
}

// A damaged preferences file (user or common) gives the defaults, and is replaced by a good one.
TEST_F(HostileInput, PreferencesGiveTheDefaults)
{
    // Each of the two folders is reused across inputs; place replaces the file every time.
    for (const auto& input : hostileInputs())
        for (const char* which : {"user", "common"})
        {
            const auto prefs = folder.getChildFile("prefs-" + juce::String(which));
            const auto file = prefs.getChildFile(which).getChildFile("KestruneRoomPreferences.settings");
            place(input, file, input.preferences.empty() ? input.document : input.preferences);
            {
                auto processor = makeProcessor(prefs);
                // A guiScheme of 0 is the default, whereas the good value OldSchool gives 1. A
                // file read only in part would show here.
                EXPECT_EQ(processor->guiScheme, 0) << which << ": " << input.what;
            }
            juce::PropertiesFile::Options options;
            // The processor has been destroyed at the end of the block above, so this reads the
            // file as the processor left it.
            KestrunePropertiesFile reread(file, options);
            EXPECT_EQ(reread.getValue("PluginName"), "KestruneRoom") << which << ": " << input.what;
        }
}

// Well-formed documents are documents, whatever once made the parser stumble over them.
TEST_F(HostileInput, WellFormedDocumentsLoad)
{
    const std::string body = R"(presetName="Loaded" mix="0.25")";
    // These documents hold a processing instruction with text, a byte-order mark with blank lines
    // before the declaration, single quotes with a Latin-1 declaration and a comment, and CDATA,
    // references and 200 nested elements.
    const std::vector<std::string> documents{
        "<KestruneRoom " + body + "><?pi?>text</KestruneRoom>",
        "\xef\xbb\xbf\r\n  <?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KestruneRoom " + body + "/>",
        "<?xml version='1.0' encoding='ISO-8859-1'?><!-- a comment --><KestruneRoom presetName='Loaded' "
        "mix='0.25'/>",
        "<KestruneRoom " + body + "><![CDATA[<&>]]><child a=\"&lt;&amp;&#x41;\">" + repeated("<a>", 200) +
            repeated("</a>", 200) + "</child></KestruneRoom>",
    };
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const auto& text = documents[i];
        auto viaHost = makeProcessor(folder.getChildFile("prefs"));
        const auto blob = blobOf(text);
        viaHost->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        auto viaPaste = makeProcessor(folder.getChildFile("prefs"));
        viaPaste->setStateFromText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
        auto viaFile = makeProcessor(folder.getChildFile("prefs"));
        const auto preset = folder.getChildFile("well-formed.kpreset");
        ASSERT_TRUE(preset.replaceWithData(text.data(), text.size()));
        viaFile->loadPresetFile(preset);
        for (auto* p : {viaHost.get(), viaPaste.get(), viaFile.get()})
        {
            EXPECT_EQ(p->getPresetName(), "Loaded") << "document " << i;
            // mix="0.25" is expected to read back as parameter 0 at exactly 0.25.
            EXPECT_EQ(p->getParameter(0), 0.25f) << "document " << i;
        }
    }

    // A preset file in UTF-16 with its byte-order mark.
    const auto utf16 = juce::String("<KestruneRoom " + body + "/>");
    juce::MemoryOutputStream out;
    // JUCE's writeShort writes little-endian, so the mark lands as FF FE and marks the file as
    // UTF-16LE.
    out.writeShort(static_cast<short>(0xfeff));
    // The text is plain ASCII, so each character fits in one 16-bit unit.
    for (auto p = utf16.getCharPointer(); !p.isEmpty();)
        out.writeShort(static_cast<short>(p.getAndAdvance()));
    const auto preset = folder.getChildFile("utf16.kpreset");
    ASSERT_TRUE(preset.replaceWithData(out.getData(), out.getDataSize()));
    auto viaFile = makeProcessor(folder.getChildFile("prefs"));
    viaFile->loadPresetFile(preset);
    EXPECT_EQ(viaFile->getPresetName(), "Loaded");

    // Preferences with an instruction and text among the values.
    const auto common = folder.getChildFile("prefs/common/KestruneRoomPreferences.settings");
    // This path is the common preferences file that a processor built on "prefs" reads.
    ASSERT_TRUE(common.replaceWithText(
        R"(<PROPERTIES><?pi?>text<VALUE name="GUIMode" val="OldSchool"/></PROPERTIES>)"));
    EXPECT_EQ(makeProcessor(folder.getChildFile("prefs"))->guiScheme, 1);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
} // namespace
