#pragma once

// The LV2 format around JUCE's LV2 wrapper: JUCE's wrapper publishes the parameters as patch
// properties, which hosts show, save and automate badly or not at all. Ours puts control input ports
// after JUCE's own ports, and keeps what the host holds in those ports and what the processor holds in
// step both ways (LV2Entry.cpp for the plug-in, LV2Window.cpp for its window, LV2Description.cpp for
// the description hosts read). It also supplies what JUCE's wrapper asks of a host and command-line
// hosts do not give, and runs the processor itself (LV2Host.cpp).

#include "KestruneRoom.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::lv2
{
// Port indices. JUCE's wrapper numbers its ports for a stereo effect: the audio inputs, the audio
// outputs, its two atom sequences, latency, free-wheeling and enable. Then two sets of the twenty
// parameters: in 0..1, as sessions saved before the ports had units hold them (hosts restore port
// values and automation by symbol or by index, so those keep both), and in the window's units.
enum Port : uint32_t
{
    kAudioIn1,
    kAudioIn2,
    kAudioOut1,
    kAudioOut2,
    kEventsIn,
    kEventsOut,
    kLatency,
    kFreeWheeling,
    kEnabled,
    kFirstNormalisedControl,                               // parameter k in 0..1
    kFirstControl = kFirstNormalisedControl + kNumParameters, // parameter k in the window's units
    kNumPorts = kFirstControl + kNumParameters
};

// The two sets of control ports.
enum class Units
{
    normalised,
    real
};

constexpr uint32_t controlPort(int parameter, Units units = Units::real)
{
    return (units == Units::real ? kFirstControl : kFirstNormalisedControl) + static_cast<uint32_t>(parameter);
}

constexpr uint32_t bitsOf(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// The value of "type" that the mode selector writes for a mode, and the host's list shows: entry m + 1,
// (m + 1) / 12.
constexpr float modeEntry(uint32_t mode)
{
    return static_cast<float>(mode + 1) / 12.0f;
}

// A port's symbol: the parameter's name for the set in 0..1 (as sessions saved it), the name and its unit
// for the set in real units ("decay_s", "mix_percent"; "lateSize_amount" for the plain numbers).
std::string symbolOf(Units units, int k);

// The LV2 unit of a parameter ("units:s"), or null for the plain numbers and the mode list.
const char* unitOf(int k);

// A port's value as the processor takes it (normalised). A value of "type" is taken as the entry of the
// mode it selects: Ardour 7.3 automates an enumeration like any control, gliding from one entry to the
// next, and every value on the way would set the mode up afresh where the list means one step.
float normalisedFromPort(Units units, int k, float portValue);

// The value a port shows for a normalised one; "type" in real units shows its mode's place in the list.
float portValueOf(Units units, int k, float normalised);

// What a port of each set shows after insert: the description's default.
float portDefault(Units units, int k);

// The values the window wrote to one port that the host has not shown back yet. Hosts pass writes on
// late (JUCE's LV2 host a block late), so during a drag the port may show an earlier value while the
// editor has moved on: that is the host's echo, no news to the processor. One writer (the window's
// thread) and one reader (run()).
class WindowWrites
{
  public:
    void add(uint32_t bits)
    {
        const auto end = head.load(std::memory_order_relaxed);
        if (end - tail.load(std::memory_order_acquire) == kSize)
            return; // a host that shows none of them back: the oldest stay
        values[end % kSize] = bits;
        head.store(end + 1, std::memory_order_release);
    }

    // True when a port's new value is one of them; forgets it and every one written before it. Any
    // other value is the host's own, after which none of them can come back.
    bool isEcho(uint32_t bits)
    {
        const auto end = head.load(std::memory_order_acquire);
        for (auto i = tail.load(std::memory_order_relaxed); i != end; ++i)
            if (values[i % kSize] == bits)
            {
                tail.store(i + 1, std::memory_order_release);
                return true;
            }
        tail.store(end, std::memory_order_release);
        return false;
    }

  private:
    static constexpr uint32_t kSize = 16;
    std::array<uint32_t, kSize> values{};
    std::atomic<uint32_t> head{0}, tail{0};
};

// A float's bits, or none: 32 bits and a flag in one atomic word.
class MaybeBits
{
  public:
    void set(uint32_t bits) { word.store(kPresent | bits, std::memory_order_release); }
    void clear() { word.store(0, std::memory_order_release); }
    bool is(uint32_t bits) const { return word.load(std::memory_order_acquire) == (kPresent | bits); }

  private:
    static constexpr uint64_t kPresent = uint64_t{1} << 32;
    std::atomic<uint64_t> word{0};
};

// One set of the twenty control ports as run() sees them.
struct ControlPorts
{
    std::array<const float*, kNumParameters> data{};
    // The value each port held when run() last read it (run() writes, the window and saving read it).
    std::array<std::atomic<uint32_t>, kNumParameters> seen{};
    // How often each port's value changed, so that the window can tell a value held from one that came back.
    std::array<std::atomic<uint32_t>, kNumParameters> changes{};
    // The value each port held when the host saved the state it restored: the host shows it back
    // without saying anything, until the port first changes.
    std::array<MaybeBits, kNumParameters> saved;
};

// The URIDs of a host that offers no map: JUCE's wrapper and ours map their URIs while instantiating.
class OwnUridMap
{
  public:
    LV2_URID_Map feature{this, map};

  private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri);
    std::mutex lock;
    std::vector<std::string> uris;
};

// What JUCE's wrapper asks of a host (a URID map, a bounded block length given through the options), as
// the host gives it or the LV2 layer supplies it, and the block length the layer then holds run() to.
struct HostFeatures
{
    const LV2_URID_Map* map = nullptr;
    std::unique_ptr<OwnUridMap> ownMap;
    uint32_t blockLimit = 0;
    std::vector<LV2_Options_Option> options; // the host's, with the block length in blockLimitValue
    int32_t blockLimitValue = 0;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> forJuce; // null-terminated
};

// Fills features for JUCE's instantiate from the host's (which may be null).
void supplyFeatures(const LV2_Feature* const* hostFeatures, HostFeatures& features);

// One instance of the plug-in as the host holds it (its LV2_Handle).
struct Instance
{
    LV2_Handle juce = nullptr; // JUCE's instance, which its window reaches through instance-access
    KestruneRoom* processor = nullptr;
    HostFeatures features; // outlives JUCE's instance, which keeps the map

    ControlPorts normalisedPorts, realPorts;
    ControlPorts& portsOf(Units units) { return units == Units::real ? realPorts : normalisedPorts; }

    // The ports JUCE's wrapper numbers, as the host connected them (the input sequence is not read).
    std::array<float*, 4> audio{};
    LV2_Atom_Sequence* eventsOut = nullptr;
    float* latency = nullptr;
    const float* freeWheeling = nullptr;
    const float* enabled = nullptr;
    // What the processor runs on: a block of up to features.blockLimit samples, made while instantiating.
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;

    // The window's writes to the ports in real units, and the values a host kept over the window's
    // catch-up writes (a Touch lane that still plays what the host believed): those say nothing either.
    std::array<WindowWrites, kNumParameters> written;
    std::array<MaybeBits, kNumParameters> keptOverCatchUp;

    LV2_URID atomSequence = 0, atomString = 0, nominalBlockLength = 0;
    LV2_URID stateKey = 0;      // JUCE's key for the state string
    LV2_URID portsSavedKey = 0; // ours for the ports' values beside it
};

// JUCE's own plug-in entry, which ours wraps.
const LV2_Descriptor& juceDescriptor();

// A port of those JUCE's wrapper numbers, as the host connects it (LV2Host.cpp).
void connectWrapperPort(Instance& instance, uint32_t port, void* data);
// One block through the processor, as JUCE's wrapper would run it but without allocating.
void runProcessor(Instance& instance, uint32_t samples);

// Before each block: what the host changed in the control ports reaches the processor (LV2Ports.cpp).
void readPorts(Instance& instance);
// The control ports' values beside JUCE's state, and back.
void savePortValues(Instance& instance, LV2_State_Store_Function store, LV2_State_Handle state);
void restorePortValues(Instance& instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state);

// The description JUCE's build step asks for: writes dsp.ttl next to the plug-in's library, after
// JUCE's own manifest.ttl and ui.ttl. Returns false when the file cannot be written.
bool writeDescription(const juce::File& dspTtl);

} // namespace kestrune::lv2
