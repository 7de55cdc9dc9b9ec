#include "VST3State.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace kestrune::vst3
{
namespace
{
// The wrapper's trailer: a zero count, its private tree, the tree's size and the tree's name again, so
// that a reader finds it from the end.
std::string wrapperTrailer(bool bypassed)
{
    constexpr const char* kName = "JUCEPrivateData";
    juce::MemoryOutputStream out;
    out.writeInt64(0);
    juce::ValueTree tree(kName);
    tree.setProperty("Bypass", bypassed, nullptr);
    tree.writeToStream(out);
    out.writeInt64(static_cast<juce::int64>(out.getDataSize() - sizeof(juce::int64)));
    out << kName;
    return {static_cast<const char*>(out.getData()), out.getDataSize()};
}
} // namespace

std::optional<std::string_view> restorablePart(std::string_view bytes)
{
    if (bytes.size() > kMaxStateBytes)
        return std::nullopt;
    const auto blob = wholeStateBlobLength(bytes);
    if (!blob)
        return std::nullopt;
    static const std::string trailers[] = {wrapperTrailer(false), wrapperTrailer(true)};
    const auto rest = bytes.substr(*blob);
    if (rest.empty() || rest == trailers[0] || rest == trailers[1])
        return bytes;
    return bytes.substr(0, *blob);
}
} // namespace kestrune::vst3
