// Fuzzes the VST3 component's setState as a host calls it: the input is the stream's content, and it
// goes through the plug-in's entry point (processor/vst3) to JUCE's wrapper and the processor behind
// it. A refused state changes nothing; whatever state results restores to itself. Run:
// vst3_state_fuzzer -runs=N tests/fuzz/corpus/vst3-state (copy the corpus first if new inputs should
// not be written into the source tree).
#include "VST3Fuzzing.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wshadow", "-Wextra-semi")
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
Vst::IComponent* component = nullptr;

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "vst3_state_fuzzer: %s\n", what);
        std::abort();
    }
}

std::string stateOf(Vst::IComponent& c)
{
    MemoryStream stream;
    check(c.getState(&stream) == kResultOk, "getState failed");
    return {stream.getData(), static_cast<size_t>(stream.getSize())};
}

tresult restore(Vst::IComponent& c, const void* data, size_t size)
{
    MemoryStream stream(const_cast<void*>(data), static_cast<TSize>(size));
    return c.setState(&stream);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto folder = preferencesFolderOfOurOwn();

    component = startedComponent("vst3_state_fuzzer");
    std::atexit([] {
        component->terminate();
        component->release();
        folder.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto before = stateOf(*component);
    const auto result = restore(*component, data, size);
    const auto after = stateOf(*component);
    if (result != kResultOk)
    {
        check(result == kResultFalse, "a refusal that is not kResultFalse");
        check(after == before, "a refused state changed the component");
        return 0;
    }
    check(restore(*component, after.data(), after.size()) == kResultOk, "the state written is refused");
    check(stateOf(*component) == after, "the state written does not read back");
    return 0;
}
