// The built VST3 bundle's component state as a host hands it over: the bytes a session holds go
// straight to the component's setState, through the project's test host.

#include "PluginTestUtils.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrune::plugintest;
using kestrune::testhost::HostedPlugin;
using kestrune::testhost::HostSession;

namespace
{
constexpr int kAccepted = 0; // kResultOk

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

class VST3State : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The hosted processors are built without a folder: keep them off the real preferences files.
        preferences = std::make_unique<TemporaryFolder>();
        setenv("KESTRUNE_PREFERENCES_FOLDER", preferences->folder.getFullPathName().toRawUTF8(), 1);
        session = kestrune::testhost::openHostSession();
    }
    static void TearDownTestSuite()
    {
        session.reset();
        unsetenv("KESTRUNE_PREFERENCES_FOLDER");
        preferences.reset();
    }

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

    static inline std::unique_ptr<TemporaryFolder> preferences;
    static inline std::unique_ptr<HostSession> session;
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
