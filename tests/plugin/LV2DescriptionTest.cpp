// The built LV2 bundle's description as hosts read it (through lilv, as Ardour and jalv do), against the
// parameter table: a control port per parameter in the window's units, the ports in 0..1 that earlier
// sessions saved, the mode list, and what a host needs to run the plug-in and flush the reverb.

#include "PluginTestUtils.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>

using namespace kestrune::plugintest;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

namespace
{
constexpr const char* kUri = "https://kestrunedsp.com/plugins/kestruneroom";
// After JUCE's audio, atom, latency, free-wheeling and enable ports, the parameters in 0..1, then in real units.
constexpr uint32_t kFirstNormalisedPort = 9;
constexpr uint32_t kFirstControlPort = kFirstNormalisedPort + kestrune::kNumParameters;

class LV2Description : public testing::Test
{
  protected:
    void SetUp() override
    {
        const auto bundle =
            juce::File(KESTRUNE_LV2_FOLDER).getChildFile("KestruneRoom.lv2").getFullPathName() + "/";
        LilvNode* bundleUri = lilv_new_file_uri(world, nullptr, bundle.toRawUTF8());
        lilv_world_load_bundle(world, bundleUri);
        lilv_node_free(bundleUri);
        LilvNode* uri = node(kUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        ASSERT_NE(plugin, nullptr) << "no " << kUri << " in " << bundle;
    }
    void TearDown() override
    {
        for (auto& [text, n] : nodes)
            lilv_node_free(n);
        lilv_world_free(world);
    }

    // A URI node that lives as long as the test.
    LilvNode* node(const std::string& uri)
    {
        auto& n = nodes[uri];
        if (n == nullptr)
            n = lilv_new_uri(world, uri.c_str());
        return n;
    }

    // Whether the plug-in's description says (plugin predicate object); object empty: any object.
    bool says(const std::string& predicate, const std::string& object = "")
    {
        LilvNodes* values = lilv_plugin_get_value(plugin, node(predicate));
        const bool found = values != nullptr && (object.empty() ? lilv_nodes_size(values) > 0
                                                                : lilv_nodes_contains(values, node(object)));
        lilv_nodes_free(values);
        return found;
    }

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::map<std::string, LilvNode*> nodes;
};
} // namespace

namespace
{
std::string stringOf(LilvNode* node)
{
    std::string text = node != nullptr ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return text;
}

// What each parameter's port in real units says beyond the table: its symbol, unit and scale.
struct RealPort
{
    const char* symbol;
    const char* unit; // "" for the plain numbers
    bool logarithmic;
};
constexpr RealPort kRealPorts[kestrune::kNumParameters] = {
    {"mix_percent", "pc", false},          {"predelay_ms", "ms", false},
    {"decay_s", "s", true},                {"HighCut_Hz", "hz", false},
    {"earlyLateMix_percent", "pc", false}, {"lateSize_amount", "", false},
    {"lateCross_amount", "", false},       {"lateModRate_Hz", "hz", false},
    {"lateModDepth_amount", "", false},    {"RTBassMultiply_x", "coef", true},
    {"RTXover_Hz", "hz", false},           {"RTHighMultiply_x", "coef", false},
    {"RTHighXover_Hz", "hz", false},       {"earlySize_ms", "ms", true},
    {"earlyCross_amount", "", false},      {"earlyModRate_Hz", "hz", false},
    {"earlyModDepth_amount", "", false},   {"earlySend_amount", "", false},
    {"diffusion_amount", "", false},       {"type_number", "", false}};
} // namespace

// The ports hosts show: the parameter table in the units the window shows, each with its range, the
// processor's default, its unit, and a logarithmic scale where the window's control is skewed.
TEST_F(LV2Description, TheParametersArePortsInTheWindowsUnits)
{
    TestProcessor processor;
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kFirstControlPort + kestrune::kNumParameters);
    for (int k = 0; k < kestrune::kNumParameters; ++k)
    {
        const auto& info = kestrune::kParameterTable[(size_t)k];
        SCOPED_TRACE(info.name);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kFirstControlPort + (uint32_t)k);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LILV_URI_CONTROL_PORT)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LILV_URI_INPUT_PORT)));
        EXPECT_EQ(stringOf(lilv_port_get_name(plugin, port)), info.name);
        EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))), kRealPorts[k].symbol);

        float def = 0, min = 0, max = 0;
        LilvNode *d = nullptr, *lo = nullptr, *hi = nullptr;
        lilv_port_get_range(plugin, port, &d, &lo, &hi);
        ASSERT_TRUE(d != nullptr && lo != nullptr && hi != nullptr);
        def = lilv_node_as_float(d), min = lilv_node_as_float(lo), max = lilv_node_as_float(hi);
        lilv_node_free(d), lilv_node_free(lo), lilv_node_free(hi);
        EXPECT_EQ(std::bit_cast<uint32_t>(def), std::bit_cast<uint32_t>(info.defaultValue));
        EXPECT_EQ(std::bit_cast<uint32_t>(min), std::bit_cast<uint32_t>(info.minimum));
        EXPECT_EQ(std::bit_cast<uint32_t>(max), std::bit_cast<uint32_t>(info.maximum));
        // A host that applies the default gives the processor its own, as the LV2 maps a real value.
        const float fromDefault = k == kestrune::kType
                                      ? def / 12.0f
                                      : kestrune::normalisedFromValue(min, max, info.curve, def);
        EXPECT_EQ(fromDefault, processor->getParameterDefaultValue(k));

        LilvNodes* units = lilv_port_get_value(plugin, port, node(LV2_UNITS__unit));
        const std::string unit = units != nullptr && lilv_nodes_size(units) == 1
                                     ? lilv_node_as_uri(lilv_nodes_get_first(units))
                                     : "";
        lilv_nodes_free(units);
        EXPECT_EQ(unit, *kRealPorts[k].unit ? std::string(LV2_UNITS_PREFIX) + kRealPorts[k].unit : "");
        EXPECT_EQ(lilv_port_has_property(plugin, port, node(LV2_PORT_PROPS__logarithmic)), kRealPorts[k].logarithmic);
        EXPECT_EQ(lilv_port_has_property(plugin, port, node(LV2_CORE__enumeration)), k == kestrune::kType);
        EXPECT_EQ(lilv_port_has_property(plugin, port, node(LV2_CORE__integer)), k == kestrune::kType);
        EXPECT_FALSE(lilv_port_has_property(plugin, port, node(LV2_PORT_PROPS__notOnGUI)));
    }
}

// Sessions saved before the ports had units hold the parameters in 0..1 under their names (hosts restore
// port values and automation by symbol or by index): those ports stay where they were, hidden.
TEST_F(LV2Description, TheZeroToOnePortsOfEarlierSessionsStayHidden)
{
    TestProcessor processor;
    for (int k = 0; k < kestrune::kNumParameters; ++k)
    {
        SCOPED_TRACE(k);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kFirstNormalisedPort + (uint32_t)k);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LILV_URI_CONTROL_PORT)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LILV_URI_INPUT_PORT)));
        EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))),
                  kestrune::kParameterTable[(size_t)k].name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ(std::bit_cast<uint32_t>(lilv_node_as_float(def)),
                  std::bit_cast<uint32_t>(processor->getParameterDefaultValue(k)));
        EXPECT_EQ(lilv_node_as_float(min), 0.0f);
        EXPECT_EQ(lilv_node_as_float(max), 1.0f);
        lilv_node_free(def), lilv_node_free(min), lilv_node_free(max);
        EXPECT_TRUE(lilv_port_has_property(plugin, port, node(LV2_PORT_PROPS__notOnGUI)));
        EXPECT_TRUE(lilv_port_has_property(plugin, port, node(LV2_CORE__connectionOptional)));
    }
}

// A host's list offers the twelve modes by name, each at its number, which selects that mode.
TEST_F(LV2Description, TheModeListSelectsEachMode)
{
    TestProcessor processor;
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, kFirstControlPort + kestrune::kType);
    ASSERT_NE(port, nullptr);
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(lilv_scale_points_size(points), (unsigned)kestrune::kNumModes);
    std::map<float, std::string> byValue;
    LILV_FOREACH(scale_points, i, points)
    {
        const LilvScalePoint* point = lilv_scale_points_get(points, i);
        byValue[lilv_node_as_float(lilv_scale_point_get_value(point))] =
            lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);

    ASSERT_EQ(byValue.size(), (size_t)kestrune::kNumModes);
    int mode = 0;
    for (const auto& [value, label] : byValue)
    {
        EXPECT_EQ(label, kestrune::kModeNames[(size_t)mode]) << value;
        EXPECT_EQ(value, static_cast<float>(mode + 1));
        processor->setParameter(kestrune::kType, value / 12.0f);
        EXPECT_EQ(processor->getParameterText(kestrune::kType).toStdString(), label) << value;
        ++mode;
    }
}

// Command-line hosts give no features and connect no atom ports; a host may flush the reverb through
// the options interface; lv2_validate wants doap's properties on a doap:Project.
TEST_F(LV2Description, AnyHostCanRunItAndFlushIt)
{
    EXPECT_TRUE(says(LILV_NS_RDF "type", LV2_CORE__ReverbPlugin));
    EXPECT_TRUE(says(LILV_NS_RDF "type", LILV_NS_DOAP "Project"));
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
    for (const uint32_t index : {4u, 5u})
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        ASSERT_TRUE(lilv_port_is_a(plugin, port, node(LV2_ATOM__AtomPort))) << index;
        EXPECT_TRUE(lilv_port_has_property(plugin, port, node(LV2_CORE__connectionOptional))) << index;
    }

    // Ardour sets the block size through the options interface before a bounce.
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, node(LV2_OPTIONS__interface)));
    EXPECT_TRUE(says(LV2_OPTIONS__supportedOption, LV2_BUF_SIZE__nominalBlockLength));

    EXPECT_FALSE(says(LV2_PATCH__writable));
    EXPECT_FALSE(says(LV2_PATCH__readable));

    LilvNode* homepage = lilv_plugin_get_author_homepage(plugin);
    LilvNode* email = lilv_plugin_get_author_email(plugin);
    ASSERT_TRUE(homepage != nullptr && email != nullptr);
    EXPECT_TRUE(juce::String(lilv_node_as_uri(homepage)).startsWith("https://"));
    EXPECT_TRUE(juce::String(lilv_node_as_uri(email)).startsWith("mailto:"));
    lilv_node_free(homepage);
    lilv_node_free(email);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
