// The control ports: their values in each set's units, what run() takes from them, and the values they
// held when the host saved, which the state keeps so that a port shown back as saved says nothing.

#include "LV2Plugin.h"

#include <lv2/state/state.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrune::lv2
{
namespace
{
const ParameterInfo& infoOf(int k)
{
    return kParameterTable[(size_t)k];
}

// The type value a port selects its mode by: the port's own in real units, the mapped one in 0..1.
float typeValueOf(Units units, float portValue)
{
    const auto& type = infoOf(kType);
    if (units == Units::real)
        return std::clamp(portValue, type.minimum, type.maximum);
    return mapNormalised(type.minimum, type.maximum, type.curve, std::clamp(portValue, 0.0f, 1.0f));
}

// Every port of both sets, normalised first, in port order.
template <typename Visit> void forEachPort(Instance& instance, Visit&& visit)
{
    for (auto units : {Units::normalised, Units::real})
        for (int k = 0; k < kNumParameters; ++k)
            visit(instance.portsOf(units), k);
}

// The units the window shows, by display suffix: the LV2 unit, and the word a port symbol ends in.
struct Unit
{
    const char* suffix;
    const char* lv2Unit;
    const char* word;
};
constexpr std::array<Unit, 5> kUnits{{{" % ", "units:pc", "percent"},
                                      {" ms ", "units:ms", "ms"},
                                      {" s ", "units:s", "s"},
                                      {" Hz ", "units:hz", "Hz"},
                                      {" X ", "units:coef", "x"}}};

const Unit* findUnit(int k)
{
    for (const auto& unit : kUnits)
        if (std::strcmp(unit.suffix, infoOf(k).suffix) == 0)
            return &unit;
    return nullptr;
}

constexpr size_t kPortCount = 2 * kNumParameters;
constexpr size_t kLongestSavedText = kPortCount * 16;
} // namespace

const char* unitOf(int k)
{
    const auto* unit = findUnit(k);
    return unit != nullptr ? unit->lv2Unit : nullptr;
}

std::string symbolOf(Units units, int k)
{
    const std::string name = infoOf(k).name;
    if (units == Units::normalised)
        return name;
    const auto* unit = findUnit(k);
    return name + "_" + (unit != nullptr ? unit->word : k == kType ? "number" : "amount");
}

float normalisedFromPort(Units units, int k, float portValue)
{
    if (std::isnan(portValue))
        return portValue; // the processor refuses it
    if (k == kType)
        return modeEntry(modeFromTypeValue(typeValueOf(units, portValue)));
    if (units == Units::normalised)
        return std::clamp(portValue, 0.0f, 1.0f);
    const auto& info = infoOf(k);
    return normalisedFromValue(info.minimum, info.maximum, info.curve, portValue);
}

float portValueOf(Units units, int k, float normalised)
{
    if (units == Units::normalised)
        return normalised;
    const auto& info = infoOf(k);
    const float value = mapNormalised(info.minimum, info.maximum, info.curve, normalised);
    return k == kType ? static_cast<float>(modeFromTypeValue(value) + 1) : value;
}

float portDefault(Units units, int k)
{
    const auto& info = infoOf(k);
    if (units == Units::real)
        return info.defaultValue;
    EngineParameter record;
    record.minimum = info.minimum;
    record.maximum = info.maximum;
    record.defaultValue = info.defaultValue;
    return record.defaultNormalised();
}

// Every port the host changed since the last block reaches the processor before this one, the set in
// 0..1 first. A port the host leaves alone says nothing: the processor may hold a restored state the
// port never held. Nor does a port that shows what it held when the host saved, what the window wrote,
// or a value the host kept over the window's catch-up.
void readPorts(Instance& instance)
{
    forEachPort(instance,
                [&](ControlPorts& ports, int k)
                {
                    const auto* port = ports.data[(size_t)k];
                    if (port == nullptr)
                        return;
                    const float value = *port;
                    const auto bits = bitsOf(value);
                    if (bits == ports.seen[(size_t)k].load(std::memory_order_relaxed))
                        return;
                    ports.seen[(size_t)k].store(bits, std::memory_order_relaxed);
                    ports.changes[(size_t)k].fetch_add(1, std::memory_order_release);
                    const bool asSaved = ports.saved[(size_t)k].is(bits);
                    ports.saved[(size_t)k].clear();
                    if (asSaved)
                        return;
                    const auto units = &ports == &instance.realPorts ? Units::real : Units::normalised;
                    if (units == Units::real)
                    {
                        if (instance.written[(size_t)k].isEcho(bits) || instance.keptOverCatchUp[(size_t)k].is(bits))
                            return;
                        instance.keptOverCatchUp[(size_t)k].clear();
                    }
                    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
                    instance.processor->setParameter(k, normalisedFromPort(units, k, value));
                    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
                });
}

// The ports' values as run() last read them, beside JUCE's state: forty numbers, the set in 0..1 first.
void savePortValues(Instance& instance, LV2_State_Store_Function store, LV2_State_Handle state)
{
    std::array<char, kLongestSavedText> text{};
    char* at = text.data();
    char* const end = text.data() + text.size() - 1;
    forEachPort(instance,
                [&](ControlPorts& ports, int k)
                {
                    const auto value = std::bit_cast<float>(ports.seen[(size_t)k].load(std::memory_order_relaxed));
                    if (at != text.data() && at < end)
                        *at++ = ' ';
                    at = std::to_chars(at, end, value).ptr;
                });
    *at = '\0';
    store(state, instance.portsSavedKey, text.data(), static_cast<size_t>(at - text.data()) + 1,
          instance.atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// What the ports held when the state was saved; a state without them (saved before the ports had units,
// or before the plug-in had ports) leaves each port to say what differs from its default.
void restorePortValues(Instance& instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state)
{
    std::array<float, kPortCount> values{};
    size_t count = 0;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*>(retrieve(state, instance.portsSavedKey, &size, &type, &flags));
    if (data != nullptr && type == instance.atomString && size <= kLongestSavedText)
    {
        const char* at = data;
        const char* const end = data + strnlen(data, size);
        while (at < end && count < values.size())
        {
            while (at < end && *at == ' ')
                ++at;
            const auto parsed = std::from_chars(at, end, values[count]);
            if (parsed.ec != std::errc() || at == end)
                break;
            at = parsed.ptr;
            ++count;
        }
        if (at != end)
            count = 0;
    }
    size_t i = 0;
    forEachPort(instance,
                [&](ControlPorts& ports, int k)
                {
                    if (count == kPortCount)
                        ports.saved[(size_t)k].set(bitsOf(values[i++]));
                    else
                        ports.saved[(size_t)k].clear();
                });
}

} // namespace kestrune::lv2
