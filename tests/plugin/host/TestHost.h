#pragma once

// A small plug-in host in its own shared library: it carries its own copy of JUCE built with VST3 and
// LV2 hosting, so that a test that also links the processor's shared code never sees two definitions
// of the same framework symbols. Only standard types cross this boundary.

#include <memory>
#include <string>
#include <vector>

#define KESTRUNE_TESTHOST_API __attribute__((visibility("default")))

namespace kestrune::testhost
{

struct HostedParameter
{
    std::string name;
    float defaultValue = 0.0f;
    float value = 0.0f;
    std::string text;
};

// A parameter point as a VST3 host hands it to the component: the parameter (its index in
// HostedPlugin::parameters()), a sample offset in the block and a normalised value.
struct ParameterPoint
{
    int parameter = 0;
    int offset = 0;
    double value = 0.0;
};

// VST3 only: one call of the component's process() as a host makes it, past JUCE's host: a block of a
// fixed length whose input parameter changes hold the given points, each parameter's in the order given.
// Everything is made beforehand: run() allocates nothing of its own.
class ComponentBlock
{
public:
    virtual ~ComponentBlock() = default;
    // The block's channels (the plug-in's outputs), processed in place; the inputs read the first ones.
    virtual std::vector<std::vector<float>>& channels() = 0;
    // The points for the next runs; false when one names no parameter.
    virtual bool setPoints(const std::vector<ParameterPoint>& points) = 0;
    // The component's result code (0 accepted).
    virtual int run() = 0;
};

class HostedPlugin
{
public:
    virtual ~HostedPlugin() = default;
    virtual std::string name() = 0;
    virtual int numInputChannels() = 0;
    virtual int numOutputChannels() = 0;
    virtual std::vector<HostedParameter> parameters() = 0;
    virtual void setParameter(int index, float normalised) = 0;
    // Runs channels[c] (all of one length) through the plug-in in blocks of the prepared size, in place.
    virtual void process(std::vector<std::vector<float>>& channels) = 0;
    virtual std::vector<char> getState() = 0;
    virtual void setState(const std::vector<char>& state) = 0;

    // VST3 only: the component's own state, as a host stores it in its session, and such bytes handed
    // straight to the component's setState, as a host restores a session. The answer is the
    // component's result code (0 accepted, 1 refused, another code an error); -1 for another format.
    // A stream can also misbehave as some hosts' do: claim a size it does not hold (claimedSize >= 0),
    // or never end (the bytes over and over).
    virtual std::vector<char> getComponentState() = 0;
    virtual int setComponentState(const std::vector<char>& bytes, long long claimedSize = -1,
                                  bool endless = false) = 0;

    // VST3 only (null for another format): a block of numSamples for the component's process(). A host
    // keeps to the block size it prepared; one that does not is a case to test.
    virtual std::unique_ptr<ComponentBlock> componentBlock(int numSamples) = 0;
};

// One framework initialisation and the two formats; keep it alive for as long as any plug-in it loaded.
class HostSession
{
public:
    virtual ~HostSession() = default;
    // format: "VST3" (bundle path) or "LV2" (folder that holds the bundle); inputs: 1 or 2.
    virtual std::unique_ptr<HostedPlugin> load(const std::string& format, const std::string& path, double rate,
                                               int blockSize, int inputs, std::string& error) = 0;
};

KESTRUNE_TESTHOST_API std::unique_ptr<HostSession> openHostSession();

} // namespace kestrune::testhost
