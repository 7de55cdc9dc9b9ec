#pragma once

// For the harnesses that reach the VST3 audio component through the plug-in's entry point: the component
// made and started as a host makes it, from the factory the entry point hands out.

#include "EntryFuzzing.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wshadow", "-Wextra-semi")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The started component, one reference the harness's own; the harness aborts when there is none.
inline Steinberg::Vst::IComponent* startedComponent(const char* harness)
{
    using namespace Steinberg;
    Vst::IComponent* component = nullptr;
    if (auto* factory = GetPluginFactory())
    {
        for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
            if (PClassInfo info{}; factory->getClassInfo(i, &info) == kResultOk &&
                                   std::strcmp(info.category, kVstAudioEffectClass) == 0)
            {
                void* object = nullptr;
                if (factory->createInstance(info.cid, Vst::IComponent::iid, &object) == kResultOk)
                    component = static_cast<Vst::IComponent*>(object);
            }
        factory->release();
    }
    if (component == nullptr || component->initialize(nullptr) != kResultOk)
    {
        std::fprintf(stderr, "%s: the component does not start\n", harness);
        std::abort();
    }
    return component;
}
