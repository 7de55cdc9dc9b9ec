/*
 * Splits a signal into two sample streams and runs each through its own chain of sections (branch
 * A and branch B, with coefficients set in the constructor). To halve the rate, it averages the
 * two branch outputs; to double it, it interleaves them. Both directions share each object's
 * section states, delta signs, delayState and the bufferA/bufferB working space, so successive
 * calls on one object continue one stream. The stereo entry points run both channels in one SSE
 * vector when stereo::HalfbandBranches accepts the pair and the block fits, and otherwise call the
 * per-channel scalar code.
 */
#include "HalfbandFilter.h"
#include "Dispatch.h"

#include "StereoFilters.h"
#include "Vector.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#define KESTRUNE_SSE 1
#endif

namespace kestrune
{

HalfbandFilter::HalfbandFilter()
{
    static constexpr float kA[4] = {0.0358327888f, 0.272040129f, 0.572057188f, 0.827124774f};
    static constexpr float kB[4] = {0.13409014f, 0.42432487f, 0.706292152f, 0.941503108f};
    for (int i = 0; i < 4; ++i)
    {
        branchA[i].a = kA[i];
        branchB[i].a = kB[i];
    }
}

void HalfbandFilter::reset()
{
    // Only the recursion states and the one-sample carry are cleared; the coefficients and each
    // section's delta keep their values.
    for (int i = 0; i < sectionCount; ++i)
    {
        branchA[i].s = 0.0f;
        branchB[i].s = 0.0f;
    }
    delayState = 0.0f;
    // The four buffers are working space, written before every read.
}

void HalfbandFilter::runBranch(Section* sections, int count, float* x, int n)
{
    for (int i = 0; i < count; ++i)
    {
        Section& sec = sections[i];
        const float a = sec.a;
        const float delta = sec.delta;
        float s = sec.s;
        for (int j = 0; j < n; ++j)
            x[j] = halfbandSection(x[j], a, delta, s);
        sec.s = s;
        // The sign of delta flips once per call, whatever n is, so the next block's pass sees it
        // negated.
        sec.delta = -delta;
    }
}

namespace
{
// Both branches' four sections sample by sample: eight short recursions the processor can overlap,
// where section after section over the block is one long dependency chain. Same arithmetic, same order.
void runBothBranches(HalfbandFilter& f, float* xa, float* xb, int n)
{
    HalfbandFilter::Section* A = f.branchA;
    HalfbandFilter::Section* B = f.branchB;
    float a[4], b[4], da[4], db[4], sa[4], sb[4];
    for (int i = 0; i < 4; ++i)
    {
        // Locals keep the inner loop off the struct fields; states and the flipped deltas are
        // written back after the block.
        a[i] = A[i].a, da[i] = A[i].delta, sa[i] = A[i].s;
        b[i] = B[i].a, db[i] = B[i].delta, sb[i] = B[i].s;
    }
    for (int j = 0; j < n; ++j)
    {
        float x = xa[j], y = xb[j];
        for (int i = 0; i < 4; ++i)
        {
            x = halfbandSection(x, a[i], da[i], sa[i]);
            y = halfbandSection(y, b[i], db[i], sb[i]);
        }
        xa[j] = x;
        xb[j] = y;
    }
    for (int i = 0; i < 4; ++i)
    {
        A[i].s = sa[i];
        B[i].s = sb[i];
        A[i].delta = -A[i].delta;
        B[i].delta = -B[i].delta;
    }
}

void runBranches(HalfbandFilter& f, int n)
{
    // runBothBranches handles exactly four sections per branch; any other count runs each branch
    // section by section.
    if (f.sectionCount == 4)
        runBothBranches(f, f.bufferA, f.bufferB, n);
    else
    {
        HalfbandFilter::runBranch(f.branchA, f.sectionCount, f.bufferA, n);
        HalfbandFilter::runBranch(f.branchB, f.sectionCount, f.bufferB, n);
    }
}
} // namespace

void HalfbandFilter::decimate(const float* in, float* out, int outputLength)
{
    const int n = outputLength;
    // Branch B sees the odd samples one step late: for n = 2 and in = x0..x3, bufferA = {x0, x2},
    // bufferB = {carried sample, x1}, and x3 carries to the next call. in must hold 2n samples.
    bufferB[0] = delayState; // the previous frame's last sample
    for (int k = 0; k < n; ++k)
    {
        bufferA[k] = in[2 * k];
        if (k > 0)
            bufferB[k] = in[2 * k - 1];
    }
    delayState = in[2 * n - 1];
    runBranches(*this, n);
    // out[k] = (A[k] + B[k]) / 2.
    vec::add(bufferA, bufferB, out, n);
    vec::scale(out, 0.5f, out, n);
}

void upsample(HalfbandFilter& f, const float* in, float* out, uint32_t outputLength, uint32_t inputLength)
{
    const int n = static_cast<int>(inputLength);
    const int m = static_cast<int>(outputLength);
    vec::copy(in, f.bufferA, n);
    vec::copy(in, f.bufferB, n);
    runBranches(f, n);
    for (int k = 0; k < n; ++k)
    {
        f.stuffedA[2 * k] = f.bufferA[k];
        f.stuffedA[2 * k + 1] = 0.0f;
        f.stuffedB[2 * k] = f.bufferB[k];
        f.stuffedB[2 * k + 1] = 0.0f;
    }
    // Every input sample has been consumed above, so out may be the input array.
    out[0] = f.stuffedA[0] + f.delayState;
    // For even j, stuffedB[j - 1] is an inserted zero, and for odd j, stuffedA[j] is. With m = 2n
    // the output therefore alternates between the branches: n = 2 gives {A0 + delayState, B0, A1,
    // B1}.
    for (int j = 1; j < m; ++j)
        out[j] = f.stuffedA[j] + f.stuffedB[j - 1];
    // With m = 2n, stuffedB[m - 1] is an inserted zero, so delayState leaves this call at zero.
    f.delayState = f.stuffedB[m - 1];
}

#ifdef KESTRUNE_SSE
namespace
{
bool stereoPossible(const HalfbandFilter& l, const HalfbandFilter& r, int n)
{
    // The vector path needs at least one sample and at most kMaxBlock / 2, the size of
    // upsampleStereo's stack arrays.
    return stereo::HalfbandBranches::fits(l, r) && n >= 1 && n <= HalfbandFilter::kMaxBlock / 2;
}
} // namespace
#endif

KESTRUNE_DISPATCH void decimateStereo(HalfbandFilter& l, HalfbandFilter& r, const float* inL, const float* inR, float* outL,
                    float* outR, int n)
{
#ifdef KESTRUNE_SSE
    if (stereoPossible(l, r, n))
    {
        stereo::HalfbandBranches b(l, r);
        const __m128 half = _mm_set1_ps(0.5f);
        float previousL = l.delayState, previousR = r.delayState;
        for (int k = 0; k < n; ++k)
        {
            // Lanes hold left A, left B, right A and right B. B's input is the previous odd
            // sample, as in decimate's bufferB.
            const __m128 y = b.run(_mm_setr_ps(inL[2 * k], previousL, inR[2 * k], previousR));
            previousL = inL[2 * k + 1];
            previousR = inR[2 * k + 1];
            // Lanes 0 and 2: branch A + branch B of each channel, then the half.
            const __m128 sum = _mm_mul_ps(_mm_add_ps(y, _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1))), half);
            outL[k] = _mm_cvtss_f32(sum);
            outR[k] = _mm_cvtss_f32(_mm_movehl_ps(sum, sum));
        }
        // Each channel's last odd input carries over, as decimate's delayState does.
        l.delayState = previousL;
        r.delayState = previousR;
        b.store(l, r);
        return;
    }
#endif
    l.decimate(inL, outL, n);
    r.decimate(inR, outR, n);
}

KESTRUNE_DISPATCH void upsampleStereo(HalfbandFilter& l, HalfbandFilter& r, float* xL, float* xR, int n)
{
#ifdef KESTRUNE_SSE
    if (stereoPossible(l, r, n))
    {
        stereo::HalfbandBranches b(l, r);
        __m128 carry = stereo::pair(l.delayState, r.delayState);
        // Kept until every input has been read: the outputs overwrite them.
        alignas(16) float even[HalfbandFilter::kMaxBlock / 2][4], odd[HalfbandFilter::kMaxBlock / 2][4];
        for (int k = 0; k < n; ++k)
        {
            __m128 e, o;
            b.interpolate(stereo::pair(xL[k], xR[k]), carry, e, o);
            _mm_store_ps(even[k], e);
            _mm_store_ps(odd[k], o);
        }
        // The branch states go back to the filters before the interleaving loop writes any output.
        b.store(l, r);
        for (int k = 0; k < n; ++k)
        {
            // Lanes 0 and 1 are left and right; even results land at 2k and odd ones at 2k + 1.
            xL[2 * k] = even[k][0];
            xR[2 * k] = even[k][1];
            xL[2 * k + 1] = odd[k][0];
            xR[2 * k + 1] = odd[k][1];
        }
        // Matches the scalar upsample, which leaves delayState at zero for 2n outputs.
        l.delayState = 0.0f;
        r.delayState = 0.0f;
        return;
    }
#endif
    // In place: each array holds n inputs on entry and must have room for the 2n outputs.
    upsample(l, xL, xL, static_cast<uint32_t>(2 * n), static_cast<uint32_t>(n));
    upsample(r, xR, xR, static_cast<uint32_t>(2 * n), static_cast<uint32_t>(n));
}

} // namespace kestrune
