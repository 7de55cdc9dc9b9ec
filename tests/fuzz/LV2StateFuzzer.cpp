// Fuzzes the LV2 state restore as a host calls it: the input is the value the host hands over for the
// state string, and beside it the one for the ports' values, and both go through the plug-in's entry
// point (processor/lv2) to JUCE's wrapper and the processor behind it. The first byte picks the state
// string's type and whether its size counts a zero byte after it, and whether the ports' values come
// first: then the next two bytes (little-endian) give their length, held to 1000. A refused state
// changes nothing; whatever state results restores to itself. Run:
// lv2_state_fuzzer -runs=N tests/fuzz/corpus/lv2-state (copy the corpus first if new inputs should not
// be written into the source tree).
#include "EntryFuzzing.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace
{
constexpr const char* kStateKey = JucePlugin_LV2URI ":StateString";
constexpr const char* kPortValuesKey = JucePlugin_LV2URI ":PortValues";
constexpr size_t kLongestPortValues = 1000; // past the plug-in's own bound

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "lv2_state_fuzzer: %s\n", what);
        std::abort();
    }
}

// Just enough of a host: URIDs, the block length, the state's store and retrieve functions.
struct Host
{
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Host*>(h)->urid(uri); }};
    int32_t maxBlock = 512;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;

    std::string value; // what retrieve hands over, as it is
    LV2_URID valueType = 0;
    std::optional<std::string> portValues; // likewise, for the ports' values
    std::string saved; // what the plug-in stored last

    LV2_URID urid(const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* data, size_t size, uint32_t,
                                  uint32_t)
    {
        auto& self = *static_cast<Host*>(h);
        if (key == self.urid(kStateKey))
            self.saved.assign(static_cast<const char*>(data), size);
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Host*>(h);
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (key == self.urid(kPortValuesKey) && self.portValues)
        {
            *size = self.portValues->size();
            *type = self.urid(LV2_ATOM__String);
            return self.portValues->data();
        }
        if (key != self.urid(kStateKey))
            return nullptr;
        *size = self.value.size();
        *type = self.valueType;
        return self.value.data();
    }

    std::string save()
    {
        saved.clear();
        check(state->save(instance, store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) ==
                  LV2_STATE_SUCCESS,
              "save failed");
        return saved;
    }
    LV2_State_Status restore(std::string bytes, LV2_URID type, std::optional<std::string> ports = std::nullopt)
    {
        value = std::move(bytes);
        valueType = type;
        portValues = std::move(ports);
        return state->restore(instance, retrieve, this, 0, nullptr);
    }
};

Host* host = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto folder = preferencesFolderOfOurOwn();

    host = new Host;
    host->descriptor = lv2_descriptor(0);
    check(host->descriptor != nullptr, "no descriptor");
    const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, host->urid(LV2_BUF_SIZE__maxBlockLength),
                                           sizeof(int32_t), host->urid(LV2_ATOM__Int), &host->maxBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &host->map};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};
    const auto bundle = folder.getFullPathName() + "/";
    host->instance = host->descriptor->instantiate(host->descriptor, 48000.0, bundle.toRawUTF8(), features);
    check(host->instance != nullptr, "no instance");
    host->state = static_cast<const LV2_State_Interface*>(host->descriptor->extension_data(LV2_STATE__interface));
    check(host->state != nullptr, "no state interface");
    std::atexit([] {
        host->descriptor->cleanup(host->instance);
        delete host;
        folder.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto flags = data[0];
    const auto type = host->urid((flags & 1) != 0 ? LV2_ATOM__Int : LV2_ATOM__String);
    const auto* at = reinterpret_cast<const char*>(data + 1);
    const auto* const end = reinterpret_cast<const char*>(data + size);
    std::optional<std::string> ports;
    if ((flags & 4) != 0)
    {
        if (end - at < 2)
            return 0;
        const size_t length = std::min<size_t>(static_cast<uint8_t>(at[0]) | static_cast<uint8_t>(at[1]) << 8,
                                               kLongestPortValues);
        at += 2;
        ports.emplace(at, std::min<size_t>(length, static_cast<size_t>(end - at)));
        at += ports->size();
    }
    std::string value(at, end);
    if ((flags & 2) != 0)
        value.push_back('\0');

    const auto before = host->save();
    const auto status = host->restore(value, type, ports);
    const auto after = host->save();
    if (status != LV2_STATE_SUCCESS)
    {
        check(after == before, "a refused state changed the plug-in");
        return 0;
    }
    check(host->restore(after, host->urid(LV2_ATOM__String)) == LV2_STATE_SUCCESS, "the state written is refused");
    check(host->save() == after, "the state written does not read back");
    return 0;
}
