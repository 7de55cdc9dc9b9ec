// The Standalone application: JUCE's standalone window and plug-in holder, on a settings file read
// through the processor's guarded reader (StandaloneSettings), and with the state files its menu saves
// and loads going through the processor's own file reading and saving.

#include "FileSave.h"
#include "StandaloneSettings.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <limits>
#include <memory>

namespace
{
// JUCE's window with the menu's state files read and written as the processor reads and writes its
// own files: a state file is read only when it is a regular file and no larger than any state, and
// saved whole or not at all.
class StandaloneWindow final : public juce::StandaloneFilterWindow
{
  public:
    explicit StandaloneWindow(juce::PropertySet& settings)
        : juce::StandaloneFilterWindow(JucePlugin_Name,
                                       juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                                           juce::ResizableWindow::backgroundColourId),
                                       &settings, false)
    {
    }

  private:
    enum MenuItem
    {
        audioSettings = 1,
        saveState,
        loadState,
        resetState
    };

    void buttonClicked(juce::Button*) override
    {
        juce::PopupMenu menu;
        menu.addItem(audioSettings, TRANS("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem(saveState, TRANS("Save current state..."));
        menu.addItem(loadState, TRANS("Load a saved state..."));
        menu.addSeparator();
        menu.addItem(resetState, TRANS("Reset to default state"));
        menu.showMenuAsync(juce::PopupMenu::Options(), [safe = juce::Component::SafePointer(this)](int item) {
            if (safe != nullptr)
                safe->chosen(item);
        });
    }

    void chosen(int item)
    {
        if (item == saveState || item == loadState)
            chooseStateFile(item == saveState);
        else if (item != 0)
            handleMenuResult(item);
    }

    void chooseStateFile(bool saving)
    {
        auto& holder = *pluginHolder;
        chooser = std::make_unique<juce::FileChooser>(saving ? TRANS("Save current state") : TRANS("Load a saved state"),
                                                      holder.getLastFile());
        const auto flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                        juce::FileBrowserComponent::warnAboutOverwriting
                                  : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        chooser->launchAsync(flags, [this, saving](const juce::FileChooser& chosenFile) {
            const auto file = chosenFile.getResult();
            if (file == juce::File())
                return;
            pluginHolder->setLastFile(chosenFile);
            if (!(saving ? save(file) : load(file)))
                juce::AlertWindow::showMessageBoxAsync(
                    juce::MessageBoxIconType::WarningIcon,
                    saving ? TRANS("Error whilst saving") : TRANS("Error whilst loading"),
                    saving ? TRANS("Couldn't write to the specified file!") : TRANS("Couldn't read from the specified file!"));
        });
    }

    bool save(const juce::File& file)
    {
        juce::MemoryBlock state;
        getAudioProcessor()->getStateInformation(state);
        return kestrune::replaceFileWhole(file, {static_cast<const char*>(state.getData()), state.getSize()});
    }

    // A file that is no state leaves the processor as it was, as any refused state does.
    bool load(const juce::File& file)
    {
        const auto bytes = kestrune::readRegularFile(file, kestrune::kMaxStateBlobBytes);
        if (!bytes || bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            return false;
        getAudioProcessor()->setStateInformation(bytes->data(), static_cast<int>(bytes->size()));
        return true;
    }

    std::unique_ptr<juce::FileChooser> chooser;
};

class StandaloneApp final : public juce::JUCEApplication
{
  public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        settings = std::make_unique<KestruneStandaloneSettings>();
        window = std::make_unique<StandaloneWindow>(*settings);
        window->setVisible(true);
    }

    void shutdown() override
    {
        window = nullptr;
        settings = nullptr; // saves what changed
    }

    // The state is kept for the next start; a dialog still open is closed first.
    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

  private:
    std::unique_ptr<KestruneStandaloneSettings> settings;
    std::unique_ptr<StandaloneWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
