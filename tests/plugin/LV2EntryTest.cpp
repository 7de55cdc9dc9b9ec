// The built LV2 bundle driven through the bare LV2 interface, as Linux hosts drive it: control ports in
// the window's units read before each block, the ports in 0..1 of sessions saved before the ports had
// units, re-activation and block-size changes that start the reverb from silence, a state saved before
// the plug-in had ports, a host that gives no features, and the plug-in's window passing the editor's
// changes on to the host's ports.

#include "MallocCounter.h"
#include "PluginTestUtils.h"
#include "lv2/LV2Plugin.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune::plugintest;
using kestrune::lv2::controlPort;
using kestrune::lv2::Units;
namespace port = kestrune::lv2;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
constexpr const char* kStateKey = "https://kestrunedsp.com/plugins/kestruneroom:StateString";

// The normalised value the processor takes for a real one: the mapping of the render tool's settings,
// and for "type" its mode's entry.
float normalisedOf(int k, float real)
{
    if (k == kestrune::kType)
        return kestrune::lv2::modeEntry(kestrune::modeFromTypeValue(real));
    const auto& info = kestrune::kParameterTable[(size_t)k];
    return kestrune::normalisedFromValue(info.minimum, info.maximum, info.curve, real);
}

float realOf(int k, float normalised)
{
    const auto& info = kestrune::kParameterTable[(size_t)k];
    return kestrune::mapNormalised(info.minimum, info.maximum, info.curve, normalised);
}

// What a host keeps of the plug-in's state: each key's text.
using SavedState = std::map<std::string, std::string>;

enum class Features
{
    all,       // URIDs, the block-length options and every port, as Ardour and jalv host it
    none,      // no features and no atom ports, as lv2apply hosts it
    brokenMap, // all, but the URID map without its function
};

// Just enough of a host for the plug-in: URIDs, the block-length options, every port, state.
class BareHost
{
  public:
    explicit BareHost(Features given = Features::all, int32_t maxBlockIn = kBlock) : maxBlock(maxBlockIn)
    {
        const auto bundle =
            juce::File(KESTRUNE_LV2_FOLDER).getChildFile("KestruneRoom.lv2").getFullPathName().toStdString();
        library = dlopen((bundle + "/libKestruneRoom.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto entry =
            reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr)
            return;

        options = {{LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    map(LV2_ATOM__Int), &maxBlock},
                   {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, options.data()};
        const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_URID_Map brokenMap{this, nullptr};
        const LV2_Feature brokenMapFeature{LV2_URID__map, const_cast<LV2_URID_Map*>(&brokenMap)};
        const LV2_Feature* features[] = {given == Features::brokenMap ? &brokenMapFeature : &mapFeature,
                                         &optionsFeature, &boundedFeature, nullptr};
        handle = descriptor->instantiate(descriptor, kRate, (bundle + "/").c_str(),
                                         given == Features::none ? nullptr : features);
        if (handle == nullptr)
            return;

        // The ports start where the description says they do: at the processor's defaults.
        const TestProcessor defaults;
        for (int k = 0; k < kestrune::kNumParameters; ++k)
        {
            normalised[(size_t)k] = defaults->getParameterDefaultValue(k);
            real[(size_t)k] = kestrune::kParameterTable[(size_t)k].defaultValue;
        }
        events.atom = {sizeof(LV2_Atom_Sequence_Body), map(LV2_ATOM__Sequence)};
        float* audio[] = {in[0].data(), in[1].data(), out[0].data(), out[1].data()};
        for (uint32_t p = 0; p < 4; ++p)
            descriptor->connect_port(handle, p, audio[p]);
        const bool atoms = given != Features::none;
        descriptor->connect_port(handle, port::kEventsIn, atoms ? &events : nullptr);
        descriptor->connect_port(handle, port::kEventsOut, atoms ? notifications.data() : nullptr);
        descriptor->connect_port(handle, port::kLatency, &latencyValue);
        descriptor->connect_port(handle, port::kFreeWheeling, &freeWheelingValue);
        descriptor->connect_port(handle, port::kEnabled, &enabledValue);
        for (int k = 0; k < kestrune::kNumParameters; ++k)
        {
            descriptor->connect_port(handle, controlPort(k, Units::normalised), &normalised[(size_t)k]);
            descriptor->connect_port(handle, controlPort(k), &real[(size_t)k]);
        }
    }

    ~BareHost()
    {
        if (handle != nullptr)
            descriptor->cleanup(handle);
        if (library != nullptr)
            dlclose(library);
    }

    bool ready() const { return handle != nullptr; }
    void activate() { descriptor->activate(handle); }
    void deactivate() { descriptor->deactivate(handle); }
    // A control port in the window's units, or in 0..1.
    void setPort(int k, float value, Units units = Units::real)
    {
        (units == Units::real ? real : normalised)[(size_t)k] = value;
    }
    float portValue(int k) const { return real[(size_t)k]; }
    LV2_Handle instance() const { return handle; }
    KestruneRoom& processor() const { return *static_cast<port::Instance*>(handle)->processor; }

    // Runs input (two channels, a whole number of blocks) through the plug-in; returns the output.
    Channels run(const Channels& input, size_t block = kBlock)
    {
        if (in[0].size() < block)
            for (auto* buffer : {&in[0], &in[1], &out[0], &out[1]})
                buffer->resize(block);
        float* audio[] = {in[0].data(), in[1].data(), out[0].data(), out[1].data()};
        for (uint32_t p = 0; p < 4; ++p)
            descriptor->connect_port(handle, p, audio[p]);
        Channels output(2, std::vector<float>(input[0].size()));
        for (size_t start = 0; start + block <= input[0].size(); start += block)
        {
            for (size_t c = 0; c < 2; ++c)
                std::copy_n(input[c].begin() + (long)start, block, in[c].begin());
            // The plug-in learns the room it may write its messages into from the atom's size.
            auto* sequence = reinterpret_cast<LV2_Atom*>(notifications.data());
            sequence->size =
                static_cast<uint32_t>(notifications.size() * sizeof(uint64_t) - sizeof(LV2_Atom));
            {
                const ScopedMallocCounter counter;
                descriptor->run(handle, static_cast<uint32_t>(block));
                allocationsInRun += counter.count();
            }
            for (size_t c = 0; c < 2; ++c)
                std::copy_n(out[c].begin(), block, output[c].begin() + (long)start);
        }
        return output;
    }

    // The patch:Set messages the plug-in wrote in the last block.
    int patchMessagesOut()
    {
        int count = 0;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notifications.data());
        for (const auto* event = lv2_atom_sequence_begin(&sequence->body);
             !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, event);
             event = lv2_atom_sequence_next(event))
            if (event->body.type == map(LV2_ATOM__Object) &&
                reinterpret_cast<const LV2_Atom_Object_Body*>(event + 1)->otype == map(LV2_PATCH__Set))
                ++count;
        return count;
    }

    // A host saves the state and the ports' values (by symbol; here by index).
    SavedState save()
    {
        saved.clear();
        stateInterface()->save(handle, store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return saved;
    }

    bool restore(const SavedState& state)
    {
        saved = state;
        return stateInterface()->restore(handle, retrieve, this, 0, nullptr) == LV2_STATE_SUCCESS;
    }

    // A restore whose value is exactly these bytes (the size counts them all, with no zero byte added),
    // of the given type.
    LV2_State_Status restoreValue(const std::string& bytes, const char* type = LV2_ATOM__String)
    {
        value = bytes;
        valueType = map(type);
        rawValue = true;
        const auto status = stateInterface()->restore(handle, retrieve, this, 0, nullptr);
        rawValue = false;
        return status;
    }

    // As Ardour does before a bounce.
    void setNominalBlockLength(int32_t length)
    {
        const LV2_Options_Option option[] = {{LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength),
                                              sizeof(int32_t), map(LV2_ATOM__Int), &length},
                                             {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        const auto* interface =
            static_cast<const LV2_Options_Interface*>(descriptor->extension_data(LV2_OPTIONS__interface));
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(interface->set(handle, option), (uint32_t)LV2_OPTIONS_SUCCESS);
    }

    LV2_URID map(const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    void* library = nullptr;
    LV2_URID_Map uridMap{this, mapUri};
    const LV2_Feature mapFeature{LV2_URID__map, &uridMap};
    std::array<float, kestrune::kNumParameters> normalised{}, real{};
    size_t allocationsInRun = 0; // on the host's audio thread, in the plug-in's run()

  private:
    static LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri)
    {
        return static_cast<BareHost*>(h)->map(uri);
    }

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    }
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t)
    {
        auto& self = *static_cast<BareHost*>(h);
        EXPECT_EQ(type, self.map(LV2_ATOM__String));
        self.saved[self.uris[key - 1]].assign(static_cast<const char*>(value),
                                              strnlen(static_cast<const char*>(value), size));
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<BareHost*>(h);
        if (self.rawValue && self.uris[key - 1] == kStateKey)
        {
            *size = self.value.size();
            *type = self.valueType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return self.value.data();
        }
        const auto found = self.saved.find(self.uris[key - 1]);
        if (found == self.saved.end())
            return nullptr;
        *size = found->second.size() + 1;
        *type = self.map(LV2_ATOM__String);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.c_str();
    }

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::string> uris;
    int32_t maxBlock;
    std::vector<LV2_Options_Option> options;
    SavedState saved;
    std::string value;
    LV2_URID valueType = 0;
    bool rawValue = false;
    std::vector<float> in[2]{std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> out[2]{std::vector<float>(kBlock), std::vector<float>(kBlock)};
    LV2_Atom_Sequence events{};
    std::vector<uint64_t> notifications = std::vector<uint64_t>(8192); // 64 kB, 8-byte aligned
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
};

// The hosted processors are built without a folder: keep them off the real preferences files.
class LV2Test : public testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KESTRUNE_PREFERENCES_FOLDER", preferences.folder.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { unsetenv("KESTRUNE_PREFERENCES_FOLDER"); }
    TemporaryFolder preferences;
};

// The state string of a state.ttl as lilv (and so Ardour) writes it.
std::string stateStringOf(const juce::File& stateTtl)
{
    std::smatch match;
    const auto text = stateTtl.loadFileAsString().toStdString();
    return std::regex_search(text, match, std::regex("StateString> \"([^\"]+)\"")) ? match[1].str() : "";
}

// The state Ardour saved with the LV2 before it had control ports (tests/ardour/state-only-session):
// "Medium Room", half wet, a 3 s decay, with the values only in the state.
const juce::File stateOnlySession = juce::File(KESTRUNE_STATE_ONLY_SESSION).getChildFile("plugins/195/state1/state.ttl");

SavedState stateSavedWithoutPorts()
{
    const auto state = stateStringOf(stateOnlySession);
    return state.empty() ? SavedState{} : SavedState{{kStateKey, state}};
}

Channels impulses(int blocks, std::initializer_list<int> atBlocks)
{
    auto signal = silence(2, blocks * kBlock);
    for (int b : atBlocks)
        signal[0][(size_t)(b * kBlock)] = signal[1][(size_t)(b * kBlock)] = 0.5f;
    return signal;
}

void expectSameSound(const Channels& hosted, const Channels& reference)
{
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_GT(energy(reference[c]), 1e-3) << c;
        EXPECT_LE(maxDifference(hosted[c], reference[c]), 1e-6f) << "channel " << c;
    }
}

// Non-default settings that reach the sound, in the window's units: a half-rate mode ("Dark Room"), a
// short decay, a half mix, no predelay.
const std::pair<int, float> kSettings[] = {
    {kestrune::kType, 5.0f}, {kestrune::kDecay, 2.1f}, {kestrune::kMix, 50.0f}, {kestrune::kPredelay, 0.0f}};

void applySettings(KestruneRoom& processor)
{
    for (auto [k, value] : kSettings)
        processor.setParameter(k, normalisedOf(k, value));
}

void expectSameParameters(KestruneRoom& hosted, KestruneRoom& expected)
{
    for (int k = 0; k < kestrune::kNumParameters; ++k)
        EXPECT_EQ(hosted.getParameter(k), expected.getParameter(k)) << kestrune::kParameterTable[(size_t)k].name;
}

enum class Restart
{
    none,
    reactivate,
    newBlockSize
};

void PrintTo(Restart r, std::ostream* os)
{
    *os << (r == Restart::none ? "running on" : r == Restart::reactivate ? "reactivated" : "new block size");
}

class LV2Restart : public LV2Test, public testing::WithParamInterface<Restart>
{
};
} // namespace

// A host re-activates an instance, or sets its block size before a bounce, to start it from silence.
TEST_P(LV2Restart, RestartingStartsFromSilence)
{
    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    host.activate();
    const auto ringing = host.run(impulses(static_cast<int>(kRate / 4 / kBlock), {0}));
    ASSERT_GT(energy(ringing[0]), 1e-3);
    if (GetParam() == Restart::reactivate)
    {
        host.deactivate();
        host.activate();
    }
    else if (GetParam() == Restart::newBlockSize)
        host.setNominalBlockLength(8192);
    const auto tail = host.run(silence(2, static_cast<int>(kRate / 10 / kBlock) * kBlock));
    if (GetParam() == Restart::none)
        EXPECT_GT(energy(tail[0]), 1e-6);
    else
        EXPECT_LT(energy(tail[0]) + energy(tail[1]), 1e-20);
    host.deactivate();
}

INSTANTIATE_TEST_SUITE_P(Activation, LV2Restart,
                         testing::Values(Restart::none, Restart::reactivate, Restart::newBlockSize),
                         [](const auto& info)
                         {
                             return info.param == Restart::none         ? "Running"
                                    : info.param == Restart::reactivate ? "Reactivated"
                                                                        : "NewBlockSize";
                         });

// What the host puts in a port applies from the block that follows, as the processor in-process hears
// a change made between two blocks: the real value mapped as the render tool maps its settings.
TEST_F(LV2Test, APortChangeReachesTheProcessorBeforeItsBlock)
{
    const auto before = impulses(40, {0}), after = impulses(60, {0});
    TestProcessor reference;
    prepare(*reference, kRate, kBlock);
    auto expected = render(*reference, before, kBlock);
    applySettings(*reference);
    const auto expectedAfter = render(*reference, after, kBlock);

    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    host.activate();
    expectSameSound(host.run(before), expected);
    for (auto [k, value] : kSettings)
        host.setPort(k, value);
    expectSameSound(host.run(after), expectedAfter);
    expectSameParameters(host.processor(), *reference);
}

// The window's controls and the ports in real units are two faces of one value: a port set to a value
// the window's control shows gives the processor what that control would give it.
TEST_F(LV2Test, APortGivesTheProcessorWhatTheWindowsControlGivesForItsValue)
{
    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    host.activate();
    TemporaryFolder folders;
    TestProcessor viaWindow;
    KestruneRoomEditor editor(*viaWindow, PresetFolders{folders.folder.getChildFile("factory"),
                                                        folders.folder.getChildFile("user")});
    for (int k = 0; k < KestruneRoomEditor::kNumSliders; ++k)
    {
        auto& slider = *editor.sliders[(size_t)k];
        const double steps = std::round((slider.getMaximum() - slider.getMinimum()) / slider.getInterval());
        for (const double step : {0.0, 1.0, std::round(steps * 0.01), std::round(steps * 0.3), std::round(steps * 0.77),
                                  steps - 1.0, steps})
        {
            slider.setValue(slider.getMinimum() + step * slider.getInterval(), juce::sendNotificationSync);
            const auto shown = static_cast<float>(slider.getValue());
            host.setPort(k, shown);
            host.run(silence(2, kBlock));
            // Within what a float port can tell apart: one step of the port's value over the range, and
            // the rounding of each side's normalised value.
            const float fromWindow = viaWindow->getParameter(k), fromPort = host.processor().getParameter(k);
            const double portStep = (std::nextafter(shown, 1e9f) - shown) / (slider.getMaximum() - slider.getMinimum());
            const double rounding = 2.0 * (std::nextafter(fromWindow, 2.0f) - fromWindow);
            EXPECT_LE(std::abs(fromPort - fromWindow), portStep + rounding)
                << kestrune::kParameterTable[(size_t)k].name << " at " << shown;
        }
    }
}

// Ardour glides an automated "type" from one entry of its list to the next, as it does any control:
// within a mode that changes nothing, and the mode changes in one step, to the entry of the next one.
// So in both sets of ports.
TEST_F(LV2Test, TheModePortMovesInSteps)
{
    for (const auto units : {Units::real, Units::normalised})
    {
        SCOPED_TRACE(units == Units::real ? "in real units" : "in 0..1");
        const float scale = units == Units::real ? 1.0f : 1.0f / 12.0f;
        BareHost steady, gliding;
        ASSERT_TRUE(steady.ready() && gliding.ready()) << dlerror();
        for (auto* host : {&steady, &gliding})
        {
            host->setPort(kestrune::kType, 2.0f * scale, units); // "Medium Room", up to 3
            host->activate();
        }
        const auto input = impulses(1, {0});
        constexpr int kBlocks = 50;
        for (int b = 0; b < kBlocks; ++b)
        {
            gliding.setPort(kestrune::kType, (2.0f + 0.99f * static_cast<float>(b) / kBlocks) * scale, units);
            const auto expected = steady.run(b == 0 ? input : silence(2, kBlock));
            const auto heard = gliding.run(b == 0 ? input : silence(2, kBlock));
            ASSERT_EQ(heard, expected) << "block " << b;
        }
        EXPECT_EQ(gliding.processor().getParameter(kestrune::kType), 2.0f / 12.0f);

        gliding.setPort(kestrune::kType, 6.48f * scale, units); // within "Dark Chamber"
        gliding.run(silence(2, kBlock));
        EXPECT_EQ(gliding.processor().getParameter(kestrune::kType), 0.5f);
    }
}

// Command-line hosts (lv2apply) give no features, connect no atom ports and run a sample at a time; a
// host may also run longer blocks than it said it would, or give a URID map without its function. It
// sounds as the processor in-process does, and run() allocates nothing (JUCE's wrapper would, for a
// block longer than it was prepared for).
TEST_F(LV2Test, AHostWithoutFeaturesOrBoundsHearsTheProcessorAndRunAllocatesNothing)
{
    constexpr int kShort = 1, kLong = 3 * 8192 + 17;
    auto input = impulses(1, {0});
    input[0].resize(kBlock + kLong), input[1].resize(kBlock + kLong);
    TestProcessor reference;
    prepare(*reference, kRate, kBlock);
    applySettings(*reference);
    const auto expected = render(*reference, input, kBlock);

    BareHost withoutFeatures(Features::none), boundTo64(Features::all, 64), withBrokenMap(Features::brokenMap);
    for (auto* host : {&withoutFeatures, &boundTo64, &withBrokenMap})
    {
        ASSERT_TRUE(host->ready()) << dlerror();
        for (auto [k, value] : kSettings)
            host->setPort(k, value);
        host->activate();
        const Channels head{{input[0].begin(), input[0].begin() + kBlock}, {input[1].begin(), input[1].begin() + kBlock}};
        const Channels tail{{input[0].begin() + kBlock, input[0].end()}, {input[1].begin() + kBlock, input[1].end()}};
        auto heard = host->run(head, kShort);
        const auto rest = host->run(tail, kLong);
        for (size_t c = 0; c < 2; ++c)
            heard[c].insert(heard[c].end(), rest[c].begin(), rest[c].end());
        expectSameSound(heard, expected);
        EXPECT_EQ(host->allocationsInRun, 0u);
    }
}

// A session saved before the plug-in had ports keeps its values in the state alone: the ports start at
// the defaults and must not undo it, neither on reopening nor after the host saved it anew.
TEST_F(LV2Test, AStateSavedWithoutPortsSoundsAsSavedAlsoAfterAResave)
{
    const auto state = stateSavedWithoutPorts();
    ASSERT_FALSE(state.empty());
    juce::MemoryBlock blob;
    ASSERT_TRUE(blob.fromBase64Encoding(state.at(kStateKey)));
    TestProcessor reference;
    reference->setStateInformation(blob.getData(), (int)blob.getSize());
    ASSERT_NEAR(reference->getParameter(kestrune::kType), 2.0f / 12.0f, 1e-6f) << "the fixture's settings";
    prepare(*reference, kRate, kBlock);
    const auto expected = render(*reference, impulses(100, {0}), kBlock);

    SavedState resaved;
    {
        BareHost host;
        ASSERT_TRUE(host.ready()) << dlerror();
        ASSERT_TRUE(host.restore(state));
        host.activate();
        expectSameSound(host.run(impulses(100, {0})), expected);
        EXPECT_EQ(host.patchMessagesOut(), 0) << "the restore announces nothing: the host holds the values";
        resaved = host.save();
    }
    BareHost reopened;
    ASSERT_TRUE(reopened.ready());
    ASSERT_TRUE(reopened.restore(resaved));
    reopened.activate();
    expectSameSound(reopened.run(impulses(100, {0})), expected);
}

// States saved by earlier builds (lilv's state.ttl, as Ardour saves it) restore whole: saved again,
// they give the same string.
TEST_F(LV2Test, StatesSavedByEarlierBuildsRestore)
{
    for (const auto& file : {juce::File(KESTRUNE_TEST_STATES).getChildFile("lv2-state-1.5.1.ttl"), stateOnlySession})
    {
        const auto state = stateStringOf(file);
        ASSERT_FALSE(state.empty()) << file.getFullPathName();
        BareHost host;
        ASSERT_TRUE(host.ready()) << dlerror();
        EXPECT_TRUE(host.restore({{kStateKey, state}})) << file.getFileName();
        EXPECT_EQ(host.save()[kStateKey], state) << file.getFileName();
    }
}

// What a damaged or hostile session hands over as the state string is refused at once, and nothing
// changes; a good string restores with or without its zero byte.
TEST_F(LV2Test, HostileStateStringsAreRefused)
{
    const auto good = stateStringOf(juce::File(KESTRUNE_TEST_STATES).getChildFile("lv2-state-1.5.1.ttl"));
    const auto dot = good.find('.');
    const auto payload = good.substr(dot + 1);
    const auto encoded = [](const juce::MemoryBlock& blob) { return blob.toBase64Encoding().toStdString(); };
    juce::MemoryBlock blob;
    ASSERT_TRUE(blob.fromBase64Encoding(good));
    juce::MemoryBlock cutShort(blob.getData(), blob.getSize() - 10);
    auto withBadCharacter = good, withBlank = good;
    withBadCharacter[dot + 40] = '$';
    withBlank[dot + 40] = ' ';

    struct Case
    {
        const char* what;
        std::string value;
        bool restores = false;
        const char* type = LV2_ATOM__String;
    };
    const Case cases[] = {
        {"a negative size", juce::File(KESTRUNE_TEST_HOSTILE)
                                .getChildFile("lv2-state-string-negative-size.txt")
                                .loadFileAsString()
                                .toStdString()},
        {"a size of 2 GB", "2000000000." + payload},
        {"a size past 64 bits", "99999999999999999999." + payload},
        {"a size with a sign", "+" + good},
        {"a size too small for the text", std::to_string(blob.getSize() - 1) + "." + payload},
        {"a size too large for the text", std::to_string(blob.getSize() + 1) + "." + payload},
        {"no '.'", std::to_string(blob.getSize())},
        {"a character outside the alphabet", withBadCharacter},
        {"a blank in the text", withBlank},
        {"nothing", ""},
        {"a state cut short", encoded(cutShort)},
        {"a state that holds no document", encoded(blobOf("<KestruneRoom mix=\"0\""))},
        {"another type", good + '\0', false, LV2_ATOM__Int},
        {"the string with its zero byte", good + '\0', true},
        {"the string without its zero byte", good, true},
        {"the string, its zero byte and more", good + '\0' + "junk", true},
    };

    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    for (const auto& c : cases)
    {
        ASSERT_TRUE(host.restore(stateSavedWithoutPorts()));
        const auto before = host.save()[kStateKey];
        ASSERT_NE(before, good);
        const auto status = host.restoreValue(c.value, c.type);
        if (c.restores)
        {
            EXPECT_EQ(status, LV2_STATE_SUCCESS) << c.what;
            EXPECT_EQ(host.save()[kStateKey], good) << c.what;
        }
        else
        {
            EXPECT_NE(status, LV2_STATE_SUCCESS) << c.what;
            EXPECT_EQ(host.save()[kStateKey], before) << c.what;
        }
    }
}

// A session saved when the ports were in 0..1: the host restores those ports by their names (and plays
// their automation) and the state; the ports in real units stay at their defaults. It sounds as saved,
// its automation moves the processor, and after a re-save the value the old automation left in a
// hidden port undoes nothing that was set since.
TEST_F(LV2Test, ASessionSavedWithPortsInZeroToOneSoundsAsSavedAlsoAfterAResave)
{
    TestProcessor saving;
    applySettings(*saving);
    juce::MemoryBlock blob;
    saving->getStateInformation(blob);
    const SavedState saved{{kStateKey, blob.toBase64Encoding().toStdString()}};
    TestProcessor reference;
    prepare(*reference, kRate, kBlock);
    applySettings(*reference);
    const auto expected = render(*reference, impulses(100, {0}), kBlock);

    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    ASSERT_TRUE(host.restore(saved));
    for (int k = 0; k < kestrune::kNumParameters; ++k)
        host.setPort(k, saving->getParameter(k), Units::normalised);
    host.activate();
    expectSameSound(host.run(impulses(100, {0})), expected);

    host.setPort(kestrune::kDecay, 0.3f, Units::normalised);
    host.run(silence(2, kBlock));
    EXPECT_EQ(host.processor().getParameter(kestrune::kDecay), 0.3f) << "its automation in 0..1";

    // Back to the default decay through its port in real units, then saved and reopened with the ports
    // as the host saved them.
    host.setPort(kestrune::kDecay, 5.0f);
    host.run(silence(2, kBlock));
    host.setPort(kestrune::kDecay, 2.0f);
    host.run(silence(2, kBlock));
    ASSERT_EQ(host.processor().getParameter(kestrune::kDecay), host.processor().getParameterDefaultValue(kestrune::kDecay));
    const auto resaved = host.save();
    BareHost reopened;
    ASSERT_TRUE(reopened.ready());
    ASSERT_TRUE(reopened.restore(resaved));
    reopened.normalised = host.normalised;
    reopened.real = host.real;
    reopened.activate();
    reopened.run(silence(2, kBlock));
    expectSameParameters(reopened.processor(), host.processor());
}

//==============================================================================================
// The plug-in's window (JUCE's editor) needs an X display: scripts/with-xvfb.sh gives it one.
namespace
{
struct WindowEvent
{
    enum Kind
    {
        write,
        touchOn,
        touchOff
    } kind;
    uint32_t port;
    float value;
    bool operator==(const WindowEvent&) const = default;
};

void PrintTo(const WindowEvent& e, std::ostream* os)
{
    *os << (e.kind == WindowEvent::write     ? "write "
            : e.kind == WindowEvent::touchOn ? "touch on "
                                             : "touch off ")
        << e.port << (e.kind == WindowEvent::write ? " = " + std::to_string(e.value) : "");
}

// The host side of the plug-in's window: a parent X window, the write function and ui:touch. Writes
// may go on into the host's ports, as Ardour sets the control of the port written.
class BareWindow
{
  public:
    BareWindow(BareHost& hostIn, Display* display, bool writesReachPorts = false)
        : host(hostIn), reachPorts(writesReachPorts), x(display)
    {
        parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 800, 500, 0, 0, 0);
        XMapWindow(x, parent);
        XFlush(x);
        const auto entry =
            reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(host.library, "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr)
            return;
        const LV2_Feature access{LV2_INSTANCE_ACCESS_URI, host.instance()};
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature touchFeature{LV2_UI__touch, &touch};
        const LV2_Feature* features[] = {&access, &parentFeature, &host.mapFeature, &touchFeature, nullptr};
        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate(descriptor, "https://kestrunedsp.com/plugins/kestruneroom", "",
                                         write, this, &widget, features);
        instantiated = true;
    }
    ~BareWindow()
    {
        if (handle != nullptr)
            descriptor->cleanup(handle);
        XDestroyWindow(x, parent);
        XFlush(x);
    }

    bool ready() const { return handle != nullptr; }
    void idle()
    {
        const auto* idle =
            static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        idle->idle(handle);
    }

    std::vector<WindowEvent> events;

  private:
    // Ardour 7.3's window host drops writes until instantiate has returned: they would be lost.
    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto& self = *static_cast<BareWindow*>(c);
        ASSERT_TRUE(self.instantiated) << "a write from inside instantiate";
        ASSERT_EQ(size, sizeof(float));
        ASSERT_EQ(protocol, 0u);
        const float value = *static_cast<const float*>(buffer);
        self.events.push_back({WindowEvent::write, port, value});
        if (self.reachPorts && port >= controlPort(0) && port < controlPort(kestrune::kNumParameters))
            self.host.setPort(static_cast<int>(port - controlPort(0)), value);
    }
    static void touched(LV2UI_Feature_Handle c, uint32_t port, bool grabbed)
    {
        static_cast<BareWindow*>(c)->events.push_back(
            {grabbed ? WindowEvent::touchOn : WindowEvent::touchOff, port, 0.0f});
    }

    BareHost& host;
    const bool reachPorts;
    Display* x;
    Window parent = 0;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    bool instantiated = false;
    LV2UI_Touch touch{this, touched};
};

class LV2Window : public LV2Test
{
  protected:
    void SetUp() override
    {
        LV2Test::SetUp();
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty() ||
            (display = XOpenDisplay(nullptr)) == nullptr)
        {
            if (juce::SystemStats::getEnvironmentVariable("KESTRUNE_REQUIRE_DISPLAY", {}).isNotEmpty())
                FAIL() << "no display";
            GTEST_SKIP() << "needs a display: run through scripts/with-xvfb.sh";
        }
    }
    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay(display);
        LV2Test::TearDown();
    }
    Display* display = nullptr;
};
} // namespace

// Opened over a session saved without ports, the window gives the host the values it lacks.
TEST_F(LV2Window, DisplayOpeningBringsTheHostsPortsUpToTheRestoredValues)
{
    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    ASSERT_TRUE(host.restore(stateSavedWithoutPorts()));
    host.activate();
    host.run(silence(2, kBlock));

    std::vector<WindowEvent> expected;
    const TestProcessor defaults;
    for (int k = 0; k < kestrune::kNumParameters; ++k)
        if (const float v = host.processor().getParameter(k); v != defaults->getParameterDefaultValue(k))
            expected.push_back({WindowEvent::write, controlPort(k),
                                k == kestrune::kType ? std::round(realOf(k, v)) : realOf(k, v)});
    ASSERT_GE(expected.size(), 10u);

    BareWindow window(host, display);
    ASSERT_TRUE(window.ready());
    window.idle();
    EXPECT_EQ(window.events, expected);
}

// What the editor changes (a control's drag, a preset, a paste: each a gesture around its values) goes
// to the host's port inside a touch; the host showing those values back later moves nothing, while a
// value of the host's own applies.
TEST_F(LV2Window, DisplayEditorChangesReachTheHostsPortsAndTheirEchoMovesNothing)
{
    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    host.activate();
    BareWindow window(host, display);
    ASSERT_TRUE(window.ready());
    window.idle();
    ASSERT_TRUE(window.events.empty()) << "the host's ports already hold the defaults";

    auto& processor = host.processor();
    const uint32_t decayPort = controlPort(kestrune::kDecay);
    processor.beginParameterChangeGesture(kestrune::kDecay);
    processor.setParameterNotifyingHost(kestrune::kDecay, 0.3f);
    processor.setParameterNotifyingHost(kestrune::kDecay, 0.4f);
    processor.endParameterChangeGesture(kestrune::kDecay);
    window.idle();
    const float shown3 = realOf(kestrune::kDecay, 0.3f), shown4 = realOf(kestrune::kDecay, 0.4f);
    const std::vector<WindowEvent> expected{{WindowEvent::touchOn, decayPort, 0.0f},
                                            {WindowEvent::write, decayPort, shown3},
                                            {WindowEvent::write, decayPort, shown4},
                                            {WindowEvent::touchOff, decayPort, 0.0f}};
    EXPECT_EQ(window.events, expected);

    // A host that passes the window's writes on a block late shows 0.3 while the editor is at 0.4.
    host.setPort(kestrune::kDecay, shown3);
    host.run(silence(2, kBlock));
    EXPECT_EQ(processor.getParameter(kestrune::kDecay), 0.4f);
    EXPECT_EQ(host.patchMessagesOut(), 0) << "JUCE's reports of the editor's changes stay off the output";
    host.setPort(kestrune::kDecay, shown4);
    host.run(silence(2, kBlock));
    EXPECT_EQ(processor.getParameter(kestrune::kDecay), 0.4f);

    host.setPort(kestrune::kDecay, 70.0f);
    host.run(silence(2, kBlock));
    EXPECT_EQ(processor.getParameter(kestrune::kDecay), normalisedOf(kestrune::kDecay, 70.0f));
}

// Ardour 7.3 seeds an empty Touch lane with the value it believes a control holds (a session saved
// without ports: the defaults) and plays it at the start of every cycle, over what the window writes
// (AutomationControl::set_automation_state, PluginInsert::connect_and_run). The processor keeps the
// session's values however the window's writes and the lane's values reach it, the window writes again
// until the host holds the values, and once it does, the host's own values count again.
TEST_F(LV2Window, DisplayATouchLaneOfDefaultsUndoesNothingAndTheWindowWritesUntilTheHostHolds)
{
    BareHost host;
    ASSERT_TRUE(host.ready()) << dlerror();
    ASSERT_TRUE(host.restore(stateSavedWithoutPorts()));
    host.activate();
    host.run(silence(2, kBlock));
    TestProcessor session;
    for (int k = 0; k < kestrune::kNumParameters; ++k)
        session->setParameter(k, host.processor().getParameter(k));
    const auto lane = host.real; // every control in Touch, seeded with the defaults

    BareWindow window(host, display, true);
    ASSERT_TRUE(window.ready());
    const auto writesToMix = [&]
    {
        return std::count_if(window.events.begin(), window.events.end(), [](const WindowEvent& e)
                             { return e.kind == WindowEvent::write && e.port == controlPort(kestrune::kMix); });
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    for (int cycle = 0; std::chrono::steady_clock::now() < until; ++cycle)
    {
        window.idle();
        if (cycle % 2 == 0)
            host.run(silence(2, kBlock)); // a cycle that starts between the write and the lane's value
        host.real = lane;
        host.run(silence(2, kBlock));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expectSameParameters(host.processor(), *session);
    EXPECT_GE(writesToMix(), 3) << "the window writes again while the host does not hold the value";

    // The lane switched off: the next write holds, the writes stop, and a value the host sets later
    // counts, the one its lane had played included.
    for (int i = 0; i < 30; ++i)
    {
        window.idle();
        host.run(silence(2, kBlock));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(host.portValue(kestrune::kMix), 50.0f);
    const auto written = writesToMix();
    for (int i = 0; i < 15; ++i)
    {
        window.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(writesToMix(), written);
    host.setPort(kestrune::kMix, lane[kestrune::kMix]);
    host.run(silence(2, kBlock));
    EXPECT_EQ(host.processor().getParameter(kestrune::kMix), 1.0f);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
