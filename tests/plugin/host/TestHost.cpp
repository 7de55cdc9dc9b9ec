/*
 * Hosts a built plug-in through JUCE's plug-in formats so tests can load it, set parameters, run
 * audio and save or restore its state. Beyond JUCE's own calls, it reaches the VST3 component
 * underneath to hand it raw component state through a stream that can misreport its size or never
 * end. It can also run the plug-in's IAudioProcessor directly in fixed blocks that carry
 * sample-accurate parameter points. A HostSession loads a JuceHostedPlugin, which builds
 * HostStream and VST3Block objects on demand; the block's parameter queues are allocated up front
 * so running a block need not allocate.
 */
#include "TestHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <atomic>
#include <tuple>

namespace kestrune::testhost
{
namespace
{
using namespace Steinberg;

// A host's stream over a state: it may claim a size it does not hold, or never end.
class HostStream final : public IBStream, public ISizeableStream
{
  public:
    // A negative claimed size means the stream offers no ISizeableStream at all; endless makes
    // reads wrap around to the start of the bytes instead of stopping.
    HostStream(const std::vector<char>& b, long long claimed, bool endlessIn)
        : bytes(b), claimedSize(claimed), endless(endlessIn)
    {
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // Each successful query adds a reference for the caller to release. Hiding ISizeableStream
        // when the claim is negative lets a test present a stream whose size cannot be asked for.
        if (FUnknownPrivate::iidEqual(iid, IBStream::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
            *obj = static_cast<IBStream*>(this);
        else if (FUnknownPrivate::iidEqual(iid, ISizeableStream::iid) && claimedSize >= 0)
            *obj = static_cast<ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    // The count starts at 1, so whoever creates the stream owns one reference. The destructor is
    // private, so the object can only be deleted here when the count reaches zero.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    // Copies one byte at a time. In endless mode the position is taken modulo the byte count, so
    // with 4 bytes, position 6 and 3 bytes asked for, it returns bytes 2, 3 and 0. An empty vector
    // yields nothing even when endless. Reaching the end still returns kResultOk, with a smaller
    // count read.
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        int32 count = 0;
        const auto size = static_cast<int64>(bytes.size());
        while (count < numBytes && size > 0 && (endless || position < size))
        {
            static_cast<char*>(buffer)[count++] = bytes[static_cast<size_t>(position % size)];
            ++position;
        }
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    // Any mode other than set or current is measured from the real byte count, not the claimed
    // size. An endless stream has no end, so seeking from the end is refused. Positions past the
    // end are accepted; reads from there return nothing unless the stream is endless.
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const auto size = static_cast<int64>(bytes.size());
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        if (mode == kIBSeekEnd && endless)
            return kResultFalse;
        if (base + pos < 0)
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }
    // Reports the claimed size rather than the real one, which is what lets a test's claim
    // disagree with the bytes held. This is reachable only through queryInterface when the claim
    // is non-negative.
    tresult PLUGIN_API getStreamSize(int64& size) override
    {
        size = claimedSize;
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64) override { return kResultFalse; }

  private:
    ~HostStream() = default;
    std::vector<char> bytes;
    long long claimedSize;
    bool endless;
    // Shared by read, seek and tell; it may run past the byte count after a seek or in endless
    // mode.
    int64 position = 0;
    std::atomic<uint32> references{1};
};

// COM objects a ComponentBlock owns: their reference counts do nothing.
template <typename Interface> class Owned : public Interface
{
  public:
    // Hands out this pointer without counting a reference, since the block's members own these
    // objects and outlive any use the plug-in makes of them during a process call.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        const bool known =
            FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid);
        *obj = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One parameter's points in a block, as the host hands them over or as the plug-in reports them.
class PointQueue final : public Owned<Vst::IParamValueQueue>
{
  public:
    // Reserving 64 points up front gives addPoint a fixed capacity to compare against.
    PointQueue() { points.reserve(64); }
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, Vst::ParamValue>> points;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || static_cast<size_t>(index) >= points.size())
            return kResultFalse;
        std::tie(offset, value) = points[static_cast<size_t>(index)];
        return kResultTrue;
    }
    // When the reserved room is used up, the point is refused instead of growing the vector.
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (points.size() == points.capacity())
            return kResultFalse; // nothing is allocated while a block runs
        index = static_cast<int32>(points.size());
        points.emplace_back(offset, value);
        return kResultTrue;
    }
};

// A block's parameter changes, in queues made beforehand.
class ParameterChanges final : public Owned<Vst::IParameterChanges>
{
  public:
    // Sixty-four empty queues are built up front, and used counts how many are active in the
    // current block.
    ParameterChanges() : pool(64) {}
    std::vector<PointQueue> pool;
    size_t used = 0;

    PointQueue* find(Vst::ParamID id)
    {
        for (size_t q = 0; q < used; ++q)
            if (pool[q].id == id)
                return &pool[q];
        return nullptr;
    }

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(used); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && static_cast<size_t>(index) < used ? &pool[static_cast<size_t>(index)] : nullptr;
    }
    // A repeated id returns its existing queue. A new id claims the next free queue and clears the
    // points left from an earlier block. Once the pool is full, the answer is nullptr. The index
    // returned is the queue's offset in the pool.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        auto* queue = find(id);
        if (queue == nullptr)
        {
            if (used == pool.size())
                return nullptr;
            queue = &pool[used++];
            queue->id = id;
            queue->points.clear();
        }
        index = static_cast<int32>(queue - pool.data());
        return queue;
    }
};

class VST3Block final : public ComponentBlock
{
  public:
    // Input and output buses share one set of channel pointers, so the plug-in processes in place.
    // There are as many buffers as outputs, and each is numSamples long.
    VST3Block(Vst::IAudioProcessor& processorIn, std::vector<Vst::ParamID> idsIn, int inputs, int outputs,
              int numSamples, double rate)
        : processor(processorIn), ids(std::move(idsIn)),
          audio(static_cast<size_t>(outputs), std::vector<float>(static_cast<size_t>(numSamples)))
    {
        for (auto& channel : audio)
            pointers.push_back(channel.data());
        buses[0].numChannels = inputs;
        buses[0].channelBuffers32 = pointers.data(); // in place, as many hosts run effects
        buses[1].numChannels = outputs;
        buses[1].channelBuffers32 = pointers.data();
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = rate;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &buses[0];
        data.outputs = &buses[1];
        data.inputParameterChanges = &in;
        data.outputParameterChanges = &out;
        data.processContext = &context;
    }

    std::vector<std::vector<float>>& channels() override { return audio; }

    // Resetting used reuses the previous block's queues. An index outside the parameter list stops
    // the loop and returns false, leaving earlier points already queued.
    bool setPoints(const std::vector<ParameterPoint>& points) override
    {
        in.used = 0;
        for (const auto& point : points)
        {
            if (point.parameter < 0 || static_cast<size_t>(point.parameter) >= ids.size())
                return false;
            const auto id = ids[static_cast<size_t>(point.parameter)];
            // Grows the pool before a new id would find it full, so addParameterData never returns
            // nullptr here.
            if (in.find(id) == nullptr && in.used == in.pool.size())
                in.pool.emplace_back();
            int32 index = 0;
            // Points go straight into the vector, not through addPoint, so the 64-point cap does
            // not apply on the host side.
            static_cast<PointQueue*>(in.addParameterData(id, index))
                ->points.emplace_back(point.offset, point.value);
        }
        return true;
    }

    // The output changes are emptied so that each block reports only what the plug-in added during
    // that block. Project time advances by one block whatever process returns.
    int run() override
    {
        out.used = 0;
        const auto result = processor.process(data);
        context.projectTimeSamples += data.numSamples;
        return static_cast<int>(result);
    }

  private:
    Vst::IAudioProcessor& processor;
    const std::vector<Vst::ParamID> ids;
    std::vector<std::vector<float>> audio;
    std::vector<float*> pointers;
    std::array<Vst::AudioBusBuffers, 2> buses{};
    ParameterChanges in, out;
    Vst::ProcessContext context{};
    Vst::ProcessData data;
};

class JuceHostedPlugin final : public HostedPlugin
{
  public:
    // Each constructor call is paired with the releaseResources in the destructor.
    JuceHostedPlugin(std::unique_ptr<juce::AudioPluginInstance> p, double rate, int block)
        : instance(std::move(p)), blockSize(block)
    {
        instance->prepareToPlay(rate, blockSize);
    }
    ~JuceHostedPlugin() override { instance->releaseResources(); }

    std::string name() override { return instance->getName().toStdString(); }
    int numInputChannels() override { return instance->getTotalNumInputChannels(); }
    int numOutputChannels() override { return instance->getTotalNumOutputChannels(); }

    std::vector<HostedParameter> parameters() override
    {
        std::vector<HostedParameter> result;
        // Names are asked for at up to 1024 characters; text is the current value as the plug-in
        // displays it.
        for (auto* p : instance->getParameters())
            result.push_back({p->getName(1024).toStdString(), p->getDefaultValue(), p->getValue(),
                              p->getCurrentValueAsText().toStdString()});
        return result;
    }

    // An out-of-range index gives a null entry and does nothing. The gesture brackets make the
    // change reach the plug-in as a host automation edit.
    void setParameter(int index, float normalised) override
    {
        if (auto* p = instance->getParameters()[index])
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost(normalised);
            p->endChangeGesture();
        }
    }

    // Channels are resized to the output count, and any added channels are zeros. The audio runs
    // in chunks of the block size, with a shorter last chunk; for example, 600 samples at 256 run
    // as 256, 256 and 88. The working buffer is as wide as the larger of the input and output
    // counts.
    void process(std::vector<std::vector<float>>& channels) override
    {
        const int ins = instance->getTotalNumInputChannels();
        const int outs = instance->getTotalNumOutputChannels();
        const int width = juce::jmax(ins, outs);
        const int length = channels.empty() ? 0 : static_cast<int>(channels[0].size());
        channels.resize(static_cast<size_t>(outs), std::vector<float>(static_cast<size_t>(length), 0.0f));
        juce::AudioBuffer<float> buffer(width, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = juce::jmin(blockSize, length - start);
            buffer.setSize(width, n, false, false, true);
            buffer.clear();
            for (int c = 0; c < ins; ++c)
                buffer.copyFrom(c, 0, channels[(size_t)c].data() + start, n);
            {
                // Holds the instance's callback lock, as JUCE's own playback does, so the call
                // cannot overlap with state or parameter calls that take the same lock.
                const juce::ScopedLock lock(instance->getCallbackLock());
                instance->processBlock(buffer, midi);
            }
            for (int c = 0; c < outs; ++c)
                std::copy_n(buffer.getReadPointer(c), n, channels[(size_t)c].data() + start);
        }
    }

    std::vector<char> getState() override
    {
        juce::MemoryBlock block;
        instance->getStateInformation(block);
        const auto* data = static_cast<const char*>(block.getData());
        return {data, data + block.getSize()};
    }

    void setState(const std::vector<char>& state) override
    {
        instance->setStateInformation(state.data(), static_cast<int>(state.size()));
    }

    // An empty vector means either a non-VST3 plug-in or a getState that failed; the two cases
    // cannot be told apart.
    std::vector<char> getComponentState() override
    {
        auto* component = vst3Component();
        if (component == nullptr)
            return {};
        MemoryStream stream;
        if (component->getState(&stream) != kResultOk)
            return {};
        return {stream.getData(), stream.getData() + stream.getSize()};
    }

    // Returns -1 for a non-VST3 plug-in, otherwise the component's tresult (kResultOk is 0). The
    // stream starts with one reference; releasing it after setState frees it unless the component
    // kept a reference of its own.
    int setComponentState(const std::vector<char>& bytes, long long claimedSize, bool endless) override
    {
        auto* component = vst3Component();
        if (component == nullptr)
            return -1;
        auto* stream = new HostStream(bytes, claimedSize, endless);
        const auto result = component->setState(stream);
        stream->release();
        return static_cast<int>(result);
    }

    std::unique_ptr<ComponentBlock> componentBlock(int numSamples) override
    {
        auto* component = vst3Component();
        if (component == nullptr || numSamples < 1)
            return {};
        Vst::IAudioProcessor* processor = nullptr;
        if (component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
            kResultOk)
            return {};
        // queryInterface added a reference; dropping it right away leaves the block holding a
        // plain reference that stays valid while the instance lives.
        processor->release(); // the component, which holds it, lives on
        std::vector<Vst::ParamID> ids;
        for (auto* p : instance->getParameters())
        {
            const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
            // Each hosted parameter's id text is read as an integer VST3 parameter id; a parameter
            // that is not a hosted one maps to id 0.
            ids.push_back(hosted != nullptr
                              ? static_cast<Vst::ParamID>(hosted->getParameterID().getLargeIntValue())
                              : 0);
        }
        return std::make_unique<VST3Block>(*processor, std::move(ids), instance->getTotalNumInputChannels(),
                                           instance->getTotalNumOutputChannels(), numSamples,
                                           instance->getSampleRate());
    }

  private:
    // The visitor is called back only for a VST3 client, so other formats leave the pointer null.
    Vst::IComponent* vst3Component() const
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
            Vst::IComponent* component = nullptr;
        } visitor;
        instance->getExtensions(visitor);
        return visitor.component;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    int blockSize;
};

class JuceHostSession final : public HostSession
{
  public:
    // The format manager takes ownership of the formats it is given.
    JuceHostSession()
    {
        formats.addFormat(new juce::VST3PluginFormat());
        formats.addFormat(new juce::LV2PluginFormat());
    }

    std::unique_ptr<HostedPlugin> load(const std::string& formatName, const std::string& path, double rate,
                                       int blockSize, int inputs, std::string& error) override
    {
        juce::AudioPluginFormat* format = nullptr;
        // Formats are matched by their exact name; if more than one name matched, the last would
        // win.
        for (auto* f : formats.getFormats())
            if (f->getName() == juce::String(formatName))
                format = f;
        if (format == nullptr)
        {
            error = "no such format: " + formatName;
            return {};
        }

        // The LV2 host ignores LV2_PATH: it finds bundles through the folders it is given, and lists the
        // system's bundles (/usr/lib/lv2 and the like) with them. Only the plug-ins that the given
        // folder's manifests name are ours.
        juce::StringArray identifiers;
        if (formatName == "LV2")
        {
            juce::String manifests;
            // All manifests under the folder are joined into one text, so that a URI found by the
            // search can be checked against it in angle brackets.
            for (const auto& manifest :
                 juce::File(juce::String(path)).findChildFiles(juce::File::findFiles, true, "manifest.ttl"))
                manifests << manifest.loadFileAsString();
            for (const auto& uri :
                 format->searchPathsForPlugins(juce::FileSearchPath(juce::String(path)), false, false))
                if (manifests.contains("<" + uri + ">"))
                    identifiers.add(uri);
        }
        else
        {
            identifiers.add(juce::String(path));
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;
        for (const auto& id : identifiers)
            format->findAllTypesForFile(descriptions, id);
        if (descriptions.isEmpty())
        {
            error = "no plug-in found in " + path;
            return {};
        }

        juce::String message;
        // Only the first plug-in found is loaded, even when the folder holds more than one.
        auto instance = formats.createPluginInstance(*descriptions[0], rate, blockSize, message);
        if (instance == nullptr)
        {
            error = message.toStdString();
            return {};
        }

        auto layout = instance->getBusesLayout();
        // The first input bus is asked for mono when inputs is 1 and for stereo otherwise. Only a
        // refused mono layout stops the load; a refused stereo layout leaves the plug-in with
        // whatever layout it has.
        if (!layout.inputBuses.isEmpty())
            layout.inputBuses.getReference(0) =
                inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        if (!instance->setBusesLayout(layout) && inputs == 1)
        {
            error = "the plug-in refused the mono-in layout";
            return {};
        }
        return std::make_unique<JuceHostedPlugin>(std::move(instance), rate, blockSize);
    }

  private:
    // Members are built in declaration order and destroyed in reverse, so JUCE is set up before
    // the format manager exists and stays up until after it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
};
} // namespace

// Each call makes a separate session with its own JUCE initialiser and format manager.
std::unique_ptr<HostSession> openHostSession()
{
    return std::make_unique<JuceHostSession>();
}

} // namespace kestrune::testhost
