// "Large Chamber": the chamber network at the host rate in 64-sample blocks.

#include "ReverbEngine.h"
#include "Dispatch.h"
#include "modes/ChamberNetwork.h"

namespace kestrune
{

namespace
{
// Identical to the "Dark Chamber" frame except for the late network it calls.
constexpr FrameConfig kLargeChamberFrame{1.0f, FrameConfig::Normalisation::TwoBand,
                                         FrameConfig::HighCut::Direct, 32,
                                         &ReverbEngine::lateNetworkLargeChamber};
} // namespace

void ReverbEngine::initLargeChamber()
{
    // Differs from the "Dark Chamber" set-up only in the last value: 25 here, 3183 there.
    runSetUp(ModeSetUp{144000.0f, 32, 0.25f, 25.0f, nullptr});
}

// The size and decay helpers are shared with "Dark Chamber", so a change in them alters both
// modes.
void ReverbEngine::setLateSizeLargeChamber(float size)
{
    chamber::setLateSize(*this, size);
}

void ReverbEngine::setEarlySizeLargeChamber()
{
    setEarlySizeShared();
}

void ReverbEngine::updateDecayMidLargeChamber()
{
    chamber::updateDecayMid(*this);
}

void ReverbEngine::updateDecayBassLargeChamber()
{
    chamber::updateDecayBass(*this);
}

void ReverbEngine::updateDecayHighLargeChamber()
{
    chamber::updateDecayHigh(*this);
}

KESTRUNE_DISPATCH void ReverbEngine::lateNetworkLargeChamber()
{
    // Bouncing shapes driven by the shared randSequence at one times the depth. "Dark Chamber"
    // uses folded triangles at twice the depth.
    float offsets[8];
    for (int j = 0; j < 8; ++j)
        offsets[j] =
            lateModulators[j].advance(Modulator::Shape::Bouncing, randSequence) * lateModDepth;
    // Apart from these eight offsets, the rest of the block is the same chamber routine that "Dark
    // Chamber" calls.
    chamber::lateNetwork(*this, offsets);
}

void ReverbEngine::processLargeChamber(const float* const* in, float* const* out, int numSamples, int)
{
    processFrame(in, out, numSamples, kLargeChamberFrame);
}

} // namespace kestrune
