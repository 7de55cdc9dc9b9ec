// The built VST3 bundle's component state as a host hands it over: the bytes a session holds go
// straight to the component's setState, through the project's test host.

#include "HostSessionSuite.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <string>

using namespace kestrune::plugintest;
using kestrune::testhost::HostedPlugin;

namespace
{
constexpr int kAccepted = 0; // kResultOk
constexpr int kRefused = 1;  // kResultFalse

std::vector<char> fileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block)) << file.getFullPathName();
    const auto* data = static_cast<const char*>(block.getData());
    return {data, data + block.getSize()};
}

juce::File statesFolder()
{
    return juce::File(KESTRUNE_TEST_STATES);
}

std::vector<char> bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const char*>(block.getData());
    return {data, data + block.getSize()};
}

std::vector<char> operator+(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The processor's blob at the start of a component state, and what the wrapper wrote after it.
size_t documentLength(const std::vector<char>& state)
{
    return 9 + static_cast<size_t>(juce::ByteOrder::littleEndianInt(state.data() + 4));
}
std::vector<char> documentOf(const std::vector<char>& state)
{
    return {state.begin(), state.begin() + static_cast<long>(documentLength(state))};
}
std::vector<char> trailerOf(const std::vector<char>& state)
{
    return {state.begin() + static_cast<long>(documentLength(state)), state.end()};
}

// A trailer as the wrapper lays it out (a zero count, the tree, the tree's size, its name) around the
// given tree bytes, its size field as given (the tree's own by default).
std::vector<char> trailerAround(const std::vector<char>& tree, std::optional<juce::int64> size = std::nullopt)
{
    juce::MemoryOutputStream out;
    out.writeInt64(0);
    out.write(tree.data(), tree.size());
    out.writeInt64(size.value_or(static_cast<juce::int64>(tree.size())));
    out << "JUCEPrivateData";
    return bytesOf(out.getMemoryBlock());
}

std::vector<char> treeBytes(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    return bytesOf(out.getMemoryBlock());
}

juce::ValueTree privateTree(bool bypassed)
{
    juce::ValueTree tree("JUCEPrivateData");
    tree.setProperty("Bypass", bypassed, nullptr);
    return tree;
}

// The wrapper's tree claiming 2^31 - 1 properties: its count is the compressed int after the name.
std::vector<char> treeClaimingEndlessProperties()
{
    auto tree = treeBytes(privateTree(false));
    const auto count = tree.begin() + static_cast<long>(std::string("JUCEPrivateData").size() + 1);
    EXPECT_EQ(std::vector<char>(count, count + 2), (std::vector<char>{1, 1}));
    const std::vector<char> endless{4, '\xff', '\xff', '\xff', '\x7f'};
    tree.erase(count, count + 2);
    tree.insert(tree.begin() + static_cast<long>(std::string("JUCEPrivateData").size() + 1), endless.begin(),
                endless.end());
    return tree;
}

enum class Outcome
{
    refused,       // the answer is kResultFalse, and nothing changes
    documentAlone, // the document restores, the wrapper's bypass switch stays as it was
    whole,         // all of it restores
};

struct HostileState
{
    const char* what;
    std::vector<char> bytes;
    Outcome outcome;
    long long claimedSize = -1;
    bool endless = false;
};

std::vector<HostileState> hostileStates(const std::vector<char>& good)
{
    const auto document = documentOf(good);
    const auto tree = treeBytes(privateTree(false));
    const auto treeSize = static_cast<juce::int64>(tree.size());
    auto withOtherProperty = privateTree(true);
    withOtherProperty.setProperty("Other", 1, nullptr);
    auto cutShort = good;
    cutShort.resize(document.size() - 10);
    auto lengthPastTheEnd = document;
    lengthPastTheEnd[4] = static_cast<char>(lengthPastTheEnd[4] + 20);
    lengthPastTheEnd.pop_back();

    return {
        {"the 2 GB trailer", fileBytes(juce::File(KESTRUNE_TEST_HOSTILE).getChildFile("vst3-state-trailer-2GB.bin")),
         Outcome::refused},
        {"a trailer size running into the document", document + trailerAround(tree, treeSize + 16),
         Outcome::documentAlone},
        {"a trailer size running past the state's start", document + trailerAround(tree, 1 << 20),
         Outcome::documentAlone},
        {"a trailer size smaller than its tree", document + trailerAround(tree, treeSize - 5), Outcome::documentAlone},
        {"a private tree claiming 2^31 - 1 properties", document + trailerAround(treeClaimingEndlessProperties()),
         Outcome::documentAlone},
        {"a private tree with another property", document + trailerAround(treeBytes(withOtherProperty)),
         Outcome::documentAlone},
        {"a byte after the trailer", good + std::vector<char>{0}, Outcome::documentAlone},
        {"nothing", {}, Outcome::refused},
        {"a document cut short", cutShort, Outcome::refused},
        {"a length past the end of the state", lengthPastTheEnd, Outcome::refused},
        {"text that is no document", bytesOf(blobOf("<KestruneRoom mix=\"0\"")) + trailerOf(good), Outcome::refused},
        {"more than any state holds",
         bytesOf(blobOf("<KestruneRoom mix=\"0\"" + std::string(2u << 20, ' ') + "/>")) + trailerOf(good),
         Outcome::refused},
        {"a stream that never ends", good, Outcome::refused, -1, true},
        {"a stream claiming 2^62 bytes", good, Outcome::whole, 1ll << 62},
        {"a stream claiming no bytes", good, Outcome::whole, 0},
        {"a stream claiming fewer bytes than it holds", good, Outcome::whole, 10},
    };
}

class VST3State : public HostSessionSuite<testing::Test>
{
  protected:
    static std::unique_ptr<HostedPlugin> load()
    {
        std::string error;
        const auto path = juce::File(KESTRUNE_VST3_BUNDLE).getFullPathName().toStdString();
        auto plugin = session->load("VST3", path, 48000.0, 256, 2, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    // Every parameter away from its default, the wrapper's bypass switch (the last one) on.
    static void changeEverything(HostedPlugin& plugin)
    {
        const auto count = static_cast<int>(plugin.parameters().size());
        for (int i = 0; i < count; ++i)
            plugin.setParameter(i, i + 1 == count ? 1.0f : std::fmod(0.37f + 0.0471f * static_cast<float>(i), 1.0f));
        auto block = silence(2, 256);
        plugin.process(block);
    }
};
} // namespace

// Sessions saved by the builds before this one (the document, then the wrapper's trailer with its
// bypass switch off and on) restore whole: saved again, they give the same bytes.
TEST_F(VST3State, StatesSavedByEarlierBuildsRestore)
{
    for (const char* name : {"vst3-component-1.5.1.bin", "vst3-component-1.5.1-bypassed.bin"})
    {
        const auto saved = fileBytes(statesFolder().getChildFile(name));
        auto plugin = load();
        ASSERT_NE(plugin, nullptr);
        changeEverything(*plugin);
        ASSERT_NE(plugin->getComponentState(), saved);
        EXPECT_EQ(plugin->setComponentState(saved), kAccepted) << name;
        EXPECT_EQ(plugin->getComponentState(), saved) << name;
    }
}

// What a damaged or hostile session hands over: the answer comes at once, a refused state changes
// nothing, and a document whole before a damaged trailer restores alone.
TEST_F(VST3State, HostileStatesAreRefusedOrRestoreTheDocumentAlone)
{
    const auto good = fileBytes(statesFolder().getChildFile("vst3-component-1.5.1.bin"));
    auto plugin = load();
    ASSERT_NE(plugin, nullptr);
    changeEverything(*plugin);
    const auto before = plugin->getComponentState();
    ASSERT_NE(documentOf(before), documentOf(good));
    ASSERT_NE(trailerOf(before), trailerOf(good)) << "the bypass switch is on before";

    for (const auto& state : hostileStates(good))
    {
        const auto result = plugin->setComponentState(state.bytes, state.claimedSize, state.endless);
        const auto after = plugin->getComponentState();
        switch (state.outcome)
        {
        case Outcome::refused:
            EXPECT_EQ(result, kRefused) << state.what;
            EXPECT_EQ(after, before) << state.what;
            break;
        case Outcome::documentAlone:
            EXPECT_EQ(result, kAccepted) << state.what;
            EXPECT_EQ(after, documentOf(good) + trailerOf(before)) << state.what;
            break;
        case Outcome::whole:
            EXPECT_EQ(result, kAccepted) << state.what;
            EXPECT_EQ(after, good) << state.what;
            break;
        }
        ASSERT_EQ(plugin->setComponentState(before), kAccepted);
    }
}
