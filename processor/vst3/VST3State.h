#pragma once

// What of a component state a VST3 host hands over JUCE's wrapper may see. The wrapper reads a trailer of
// its own behind the processor's state (the bypass switch it adds) and trusts the sizes in it; here only
// a trailer byte for byte as the wrapper writes it gets through.

#include "KestruneRoom.h"

#include <optional>
#include <string_view>

namespace kestrune::vst3
{
// The most a component state can hold: the largest blob and room for the wrapper's trailer.
inline constexpr size_t kMaxStateBytes = kMaxStateBlobBytes + 4096;

// The part of bytes the wrapper may restore: all of them when they are the state document's blob, alone
// or followed by the trailer the wrapper writes (bypass off or on); the blob alone when anything else
// follows it; nothing when the blob is not whole.
std::optional<std::string_view> restorablePart(std::string_view bytes);
} // namespace kestrune::vst3
