/*
 * Editor for the reverb processor: it builds its captions, sliders and buttons from kSliderSetups,
 * names each slider after its parameter index, and sends slider drags and mode choices to the
 * processor as host-notified parameter changes wrapped in gestures. A change broadcast from the
 * processor reads every parameter under the callback lock and sets the controls to match without
 * sending notifications back. Window size is kept in the processor's uiWidth and uiHeight, clamped
 * to the resize corner's limits, and uiScale (width over design width) drives layout and every
 * painted rectangle. Hover help is picked by chooseHoverHelp from what is under the mouse and
 * drawn by paint in the info area, which is repainted only when the chosen text or control
 * changes.
 */
#include "KestruneRoomEditor.h"

#include "KestruneLookAndFeel2013.h"
#include "KestruneRoomLookAndFeel2016.h"

#include <cmath>

namespace
{
// Process-wide look-and-feels shared by every editor of every instance; they outlive all editors.
KestruneRoomLookAndFeel2016* lookAndFeel2016()
{
    // Both getters hand out the process-wide instance, which the first call creates, so calling
    // them in the constructor makes sure both exist before any control refers to them.
    return KestruneRoomLookAndFeel2016::getInstance();
}
KestruneLookAndFeel2013* lookAndFeel2013()
{
    return KestruneLookAndFeel2013::getInstance();
}

// Real range, interval and skew of each slider; the processor's parameters carry the same ranges.
struct SliderSetup
{
    // Label i takes the caption of entry i + 1, so this null caption of entry 0 is never read.
    const char* caption; // none for the mix slider, whose caption is the lock button
    double minimum, maximum, interval;
    // none leaves the slider linear; factor passes skew to setSkewFactor; fromMidPoint passes it
    // to setSkewFactorFromMidPoint as the value that sits halfway along the track, so Bass Mult
    // (0.5 to 2, mid 1.0) puts 1.0 at the centre.
    enum Skew
    {
        none,
        factor,
        fromMidPoint
    } skewKind;
    double skew;
    const char* suffix;
    const char* tooltip;
};

// The position of an entry is both its slider index and the processor parameter index, because
// each slider is named after its position and that name is sent back as the parameter. Entries 0
// to 4 are faders, 5 to 12 the LATE page and 13 to 18 the EARLY page.
constexpr std::array<SliderSetup, KestruneRoomEditor::kNumSliders> kSliderSetups{{
    {nullptr, 0, 100, 0.1, SliderSetup::none, 0, " % ",
     "MIX: controls the balance of the input signal with the reverb\n"
     "click on the mix label above the slider to lock or unlock the mix level"},
    {"PREDELAY", 0, 500, 0.1, SliderSetup::factor, 0.3, " ms ",
     "PREDELAY: sets the amount of delay before reverb"},
    {"DECAY", 0.1, 100, 0.01, SliderSetup::factor, 0.3, " s ",
     "DECAY: sets the reverb decay time for mid frequencies"},
    {"HIGH CUT", 100, 15000, 10, SliderSetup::none, 0, " Hz ",
     "HIGH CUT: controls the cutoff frequency of a lowpass filter processing the reverb output"},
    {"DEPTH", 0, 100, 0.1, SliderSetup::none, 0, " % ",
     "DEPTH: controls the balance between early and late energy \n"
     "lower DEPTH values result in more early energy, higher values in more late energy"},
    {"Late Size", 0, 1, 0.01, SliderSetup::none, 0, "",
     "LATE Size: sets the relative room size of the reverb "},
    {"Late Cross", 0, 1, 0.01, SliderSetup::none, 0, "",
     "LATE Cross: controls stereo spread of the late reverb"},
    {"Mod Rate", 0.05, 5, 0.01, SliderSetup::none, 0, " Hz ",
     "LATE Mod Rate: controls the base rate of the late reverb modulation"},
    {"Mod Depth", 0, 1, 0.01, SliderSetup::none, 0, "",
     "LATE Mod Depth: controls the depth of the late reverb modulation"},
    {"Bass Mult", 0.5, 2, 0.01, SliderSetup::fromMidPoint, 1.0, " X ",
     "LATE Bass Mult: scales the reverb decay time for bass frequencies "},
    {"Bass Xover", 100, 10000, 10, SliderSetup::none, 0, " Hz ",
     "LATE Bass Xover: controls transition frequency between RTBass and RTMid "},
    {"High Mult", 0.1, 1, 0.01, SliderSetup::none, 0, " X ",
     "LATE High Mult: scales the reverb decay time for high frequencies "},
    {"High Xover", 100, 15000, 10, SliderSetup::none, 0, " Hz ",
     "LATE High Xover: controls transition frequency between RTMid and the high frequencies "},
    {"Early Size", 1, 1000, 0.1, SliderSetup::factor, 0.3, " ms ",
     "EARLY Size: controls the size of the early reflections, and the attack time of the reverb. "
     "higher settings result in a nonlinear or gated reverb decay"},
    {"Early Cross", 0, 1, 0.01, SliderSetup::none, 0, "",
     "EARLY Cross: controls stereo spread of the early reflections"},
    {"Mod Rate", 0.05, 5, 0.01, SliderSetup::none, 0, " Hz ",
     "EARLY Mod Rate: controls the base rate of the early reverb modulation"},
    {"Mod Depth", 0, 1, 0.01, SliderSetup::none, 0, "",
     "EARLY Mod Depth: controls the depth of the early reverb modulation"},
    {"Early Send", 0, 1, 0.01, SliderSetup::none, 0, "",
     "EARLY Send: controls the amount of early reverb sent to the input of the late reverb "},
    {"Diffusion", 0, 1, 0.01, SliderSetup::none, 0, "", "EARLY Diffusion: controls intial echo density"},
}};

// Sliders below this index are the linear faders, which the editor colours from the palette; the
// knobs from here on use the shared 2016 look-and-feel.
constexpr int kFirstKnob = 5;
// A page's labels sit one index below its sliders because the mix slider has no label. For
// example, LATE slider 5 (Late Size) has caption label 4.
constexpr int kLatePage = 5, kLateCount = 8;    // sliders 5..12, captions 4..11
constexpr int kEarlyPage = 13, kEarlyCount = 6; // sliders 13..18, captions 12..17
// The mode parameter follows the last slider entry in parameter order and has no slider; it is
// shown through the mode selector.
constexpr int kTypeIndex = 19;

// Its alpha byte is zero, so buttons filled with it draw only their text.
constexpr auto kTransparentButton = 0x00797979u;

const char* const kOldSchoolText = "GUI Mode:  Old School";
const char* const kElectricBlueText = "GUI Mode: Electric Blue";

// Selector id for a normalised type value: entry k (1..12) stands for k / 12.
int selectorIdFor(float typeValue)
{
    // For example, a value of 3/12 = 0.25 gives id 3, the third mode. A value of 3.5/12 also gives
    // 3, and 1.0 gives 12. A value below 1/12 gives 0, which selects no entry, so the selector
    // shows its nothing-selected text.
    return static_cast<int>(std::floor(typeValue * 12.0f));
}
} // namespace

// An index outside the table gives an empty string, not a tooltip.
juce::String KestruneRoomEditor::sliderTooltip(int k)
{
    return juce::isPositiveAndBelow(k, kNumSliders) ? juce::String(kSliderSetups[(size_t)k].tooltip)
                                                    : juce::String();
}

// The mix tooltip is the table's text with the lock state appended; it is rebuilt whenever the
// lock changes, from a click or a restored state.
juce::String KestruneRoomEditor::mixTooltip(bool locked)
{
    return sliderTooltip(0) + (locked ? " (currently locked)" : " (currently unlocked)");
}

// The order matters. The look-and-feels and the palette must exist before the controls that use
// them. The resize corner must exist before setSize, or resized would return early. The change
// listener and hover mouse listener come last, because both touch controls built above.
KestruneRoomEditor::KestruneRoomEditor(KestruneRoom& processor, PresetFolders folders)
    : juce::AudioProcessorEditor(processor), kestrune(processor)
{
    lookAndFeel2016();
    lookAndFeel2013();
    // This makes the 2016 look-and-feel the default for components that are given none of their
    // own.
    KestruneRoomLookAndFeel2016::makeDefault();

    factoryPresetFolder = folders.factory;
    userPresetFolder = folders.user;
    // A folder that cannot be made leaves the menu's user section empty.
    if (userPresetFolder != juce::File() && !userPresetFolder.isDirectory())
        userPresetFolder.createDirectory();

    versionText = juce::String("Version ") + KestruneRoom::kVersion + "d ";

    // Any non-zero stored scheme counts as Old School, matching the scheme button's toggle state
    // set in setUpButtons.
    setColourScheme(kestrune.guiScheme != 0 ? 1 : 0);

    setUpCaptions();
    setUpSliders();
    setUpButtons();

    buildPresetMenu();
    setDefaultSaveDialogs();

    // Index 0 with nothing shown yet; the first updateHoverHelp keeps index 0 and sets the mode
    // description as the info text.
    hoverIndex = shownHoverIndex = 0;

    // The corner gets the editor's constrainer, so dragging it keeps the size within resizeLimits
    // and at kAspectRatio.
    resizer = std::make_unique<juce::ResizableCornerComponent>(this, &resizeLimits);
    addAndMakeVisible(*resizer);
    resizeLimits.setSizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    resizeLimits.setFixedAspectRatio(kAspectRatio);

    const auto size = storedSizeWithinLimits();
    setSize(size.x, size.y);
    // resized only lays out when the width differs from the stored uiWidth, and here it usually
    // equals it, so the scale and layout are set explicitly. For example, a width of twice
    // kDesignWidth gives uiScale 2.
    uiScale = static_cast<float>(getWidth()) / static_cast<float>(kDesignWidth);
    layoutComponents();

    // From here on, a state change in the processor calls changeListenerCallback, which needs
    // every control to exist.
    kestrune.addChangeListener(this);
    updateModeDescription();
    // The true flag also delivers mouse events from every nested child, so the hover follower
    // hears the mouse over any control, not only over the bare editor.
    addMouseListener(&hoverFollower, true);
}

KestruneRoomEditor::~KestruneRoomEditor()
{
    // Listeners are removed first, so no hover or change callback reaches an editor whose members
    // are being destroyed.
    removeMouseListener(&hoverFollower);
    // The preset menu is shown asynchronously with this editor as its callback target, so any open
    // menu is closed before the editor goes.
    juce::PopupMenu::dismissAllActiveMenus();
    kestrune.removeChangeListener(this);
    fileChooser.reset();
    // The controls go with their owning members; the shared look-and-feels stay, unreferenced.
    for (int k = kFirstKnob; k < kNumSliders; ++k)
        sliders[(size_t)k]->setLookAndFeel(nullptr);
    for (auto* button : {presetsSelect.get(), mixLockButton.get(), GUIColorButton.get()})
        button->setLookAndFeel(nullptr);
}

// For example, a stored width beyond kMaxWidth comes back as kMaxWidth. Width and height are
// clamped independently of each other.
juce::Point<int> KestruneRoomEditor::storedSizeWithinLimits() const
{
    // A host state may carry any size; a window larger or smaller than the corner allows could not
    // be dragged back into range.
    return {juce::jlimit(kMinWidth, kMaxWidth, kestrune.uiWidth),
            juce::jlimit(kMinHeight, kMaxHeight, kestrune.uiHeight)};
}

// Every caption label is created before any is configured; label i shows the caption of slider i +
// 1.
void KestruneRoomEditor::setUpCaptions()
{
    for (int i = 0; i < kNumCaptions; ++i)
    {
        labels[(size_t)i] = std::make_unique<juce::Label>("hint", "label");
        addAndMakeVisible(*labels[(size_t)i]);
    }
    for (int i = 0; i < kNumCaptions; ++i)
    {
        auto& label = *labels[(size_t)i];
        label.setText(kSliderSetups[(size_t)i + 1].caption, juce::sendNotification);
        label.setJustificationType(juce::Justification::horizontallyCentred);
        label.setColour(juce::Label::textColourId, juce::Colours::white);
    }
}

void KestruneRoomEditor::setUpSliders()
{
    for (int k = 0; k < kNumSliders; ++k)
    {
        // The slider's name is its parameter index as text; the slider and combo callbacks read it
        // back with getIntValue, so the name must stay a bare number.
        sliders[(size_t)k] = std::make_unique<KestruneSlider>(juce::String(k));
        addAndMakeVisible(*sliders[(size_t)k]);
    }

    for (int k = 0; k < kNumSliders; ++k)
    {
        const auto& setup = kSliderSetups[(size_t)k];
        auto& slider = *sliders[(size_t)k];
        // Ranges are in real units such as ms, s and Hz, and the interval is the step the value
        // snaps to.
        slider.setRange(setup.minimum, setup.maximum, setup.interval);
        if (setup.skewKind == SliderSetup::factor)
            slider.setSkewFactor(setup.skew);
        else if (setup.skewKind == SliderSetup::fromMidPoint)
            slider.setSkewFactorFromMidPoint(setup.skew);
        slider.setTooltip(setup.tooltip);
    }

    for (int k = 0; k < kFirstKnob; ++k)
    {
        auto& slider = *sliders[(size_t)k];
        slider.addListener(this);
        slider.setSliderStyle(juce::Slider::LinearVertical);
        // A zero-alpha background, so only the thumb and track show over the editor's gradient.
        slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0x00000000u));
        slider.setColour(juce::Slider::thumbColourId, palette[sliderThumb]);
        slider.setColour(juce::Slider::trackColourId, palette[sliderTrack]);
        slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xFF343434u));
        slider.setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
        slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00464646u));
        slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0x00464646u));
        slider.setPopupMenuEnabled(true);
        // Each fader starts from the processor's current normalised value of the same index.
        slider.setNormalisedValue(kestrune.getParameter(k), false);
        // This sets the colour on the look-and-feel the slider uses, which is shared, so it
        // reaches other components using it too, not only this slider.
        slider.getLookAndFeel().setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    }
    // The mix fader was just given the plain palette colours; this switches it to the locked ones
    // when the processor's mix lock is on.
    showMixLockColours();

    for (int k = kFirstKnob; k < kNumSliders; ++k)
    {
        auto& slider = *sliders[(size_t)k];
        slider.addListener(this);
        slider.setLookAndFeel(lookAndFeel2016());
        slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        slider.setColour(juce::Slider::thumbColourId, juce::Colours::red);
        slider.setColour(juce::Slider::rotarySliderFillColourId, palette[knobFill]);
        slider.setColour(juce::Slider::rotarySliderOutlineColourId, palette[knobOutline]);
        slider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xFFFCFBFBu));
        slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0xFF343434u));
        slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xFF343434u));
        slider.setPopupMenuEnabled(true);
        slider.setNormalisedValue(kestrune.getParameter(k), false);
    }

    for (int k = 0; k < kNumSliders; ++k)
        sliders[(size_t)k]->setTextValueSuffix(kSliderSetups[(size_t)k].suffix);

    // Opens on the LATE page.
    for (int i = 0; i < kEarlyCount; ++i)
    {
        // Labels 12 to 17 and sliders 13 to 18 are hidden, matching the LATE page button that
        // setUpButtons turns on.
        labels[(size_t)(kEarlyPage - 1 + i)]->setVisible(false);
        sliders[(size_t)(kEarlyPage + i)]->setVisible(false);
    }
}

void KestruneRoomEditor::setUpButtons()
{
    auto makePageButton = [this](const char* name, const char* text, const char* tooltip)
    {
        auto button = std::make_unique<juce::TextButton>(name, "");
        addAndMakeVisible(*button);
        button->setButtonText(text);
        button->addListener(this);
        button->setColour(juce::TextButton::buttonColourId, palette[pageButtonOff]);
        button->setColour(juce::TextButton::buttonOnColourId, palette[pageButtonOn]);
        button->setColour(juce::TextButton::textColourOnId, palette[pageTextOn]);
        button->setColour(juce::TextButton::textColourOffId, palette[pageTextOff]);
        // Clicking toggles the state, and the shared radio group turns the other page button off.
        // buttonClicked then only needs to change the knobs' visibility.
        button->setClickingTogglesState(true);
        button->setRadioGroupId(kPageRadioGroup, juce::sendNotification);
        button->setTooltip(tooltip);
        return button;
    };
    earlyEditorSelect = makePageButton("earlyEditorSelect", "EARLY",
                                       "EARLY: enables knobs for controlling the early reverberation");
    earlyEditorSelect->setWantsKeyboardFocus(false);
    lateEditorSelect = makePageButton("lateEditorSelect", "LATE",
                                      "LATE: enables knobs for controlling the late reverberation");
    // No notification is sent, so buttonClicked does not run; setUpSliders already hid the EARLY
    // page to match.
    lateEditorSelect->setToggleState(true, juce::dontSendNotification);
    lateEditorSelect->setWantsKeyboardFocus(false);

    modeLabel = std::make_unique<juce::Label>("hint", "REVERB MODE:");
    addAndMakeVisible(*modeLabel);
    modeLabel->setJustificationType(juce::Justification::centredLeft);
    modeLabel->setColour(juce::Label::textColourId, juce::Colours::white);

    modeComboBox = std::make_unique<juce::ComboBox>("modeComboBox");
    addAndMakeVisible(*modeComboBox);
    modeComboBox->setTooltip("REVERB MODE: selects the reverb algorithm to use");
    modeComboBox->setJustificationType(juce::Justification::centredLeft);
    // Zero alpha hides the selector's box, outline and arrow, so only its text shows over the
    // editor.
    const juce::Colour invisible(0x00466FB7u);
    modeComboBox->setColour(juce::ComboBox::backgroundColourId, invisible);
    modeComboBox->setColour(juce::ComboBox::outlineColourId, invisible);
    modeComboBox->setColour(juce::ComboBox::buttonColourId, invisible);
    modeComboBox->setColour(juce::ComboBox::arrowColourId, invisible);
    modeComboBox->setColour(juce::ComboBox::textColourId, palette[selectorText]);
    // Item ids start at 1 because a ComboBox uses id 0 for nothing selected; id m + 1 also matches
    // the type value (m + 1) / 12.
    for (int m = 0; m < kestrune::kNumModes; ++m)
        modeComboBox->addItem(kestrune::kModeNames[(size_t)m], m + 1);
    modeComboBox->addListener(this);
    // Without a notification, comboBoxChanged does not run, so setting the selector from the
    // processor does not push the value back as a host change.
    modeComboBox->setSelectedId(selectorIdFor(kestrune.getParameter(kTypeIndex)), juce::dontSendNotification);
    // This text shows when the type value is below 1/12 and selectorIdFor gives 0; it names the
    // first mode, which describedModeFor also picks for such values.
    modeComboBox->setTextWhenNothingSelected("Large Room");
    modeComboBox->setWantsKeyboardFocus(false);

    presetLabel = std::make_unique<juce::Label>("hint", "PRESET:");
    addAndMakeVisible(*presetLabel);
    presetLabel->setJustificationType(juce::Justification::centredLeft);
    presetLabel->setColour(juce::Label::textColourId, juce::Colours::white);

    presetsSelect = std::make_unique<juce::TextButton>("presetsSelect", "");
    addAndMakeVisible(*presetsSelect);
    presetsSelect->setLookAndFeel(lookAndFeel2013());
    presetsSelect->setButtonText(kestrune.getPresetName());
    presetsSelect->addListener(this);
    presetsSelect->setColour(juce::TextButton::buttonColourId, juce::Colour(kTransparentButton));
    presetsSelect->setColour(juce::TextButton::buttonOnColourId, juce::Colour(kTransparentButton));
    presetsSelect->setColour(juce::TextButton::textColourOnId, palette[selectorText]);
    presetsSelect->setColour(juce::TextButton::textColourOffId, palette[selectorText]);
    presetsSelect->setTooltip("PRESETS: allows the user to save and recall plugin settings");
    presetsSelect->setWantsKeyboardFocus(false);

    mixLockButton = std::make_unique<juce::TextButton>("mixLockButton", "");
    addAndMakeVisible(*mixLockButton);
    mixLockButton->setLookAndFeel(lookAndFeel2016());
    mixLockButton->setButtonText("MIX");
    mixLockButton->addListener(this);
    mixLockButton->setColour(juce::TextButton::buttonColourId, juce::Colour(kTransparentButton));
    mixLockButton->setColour(juce::TextButton::buttonOnColourId, juce::Colour(kTransparentButton));
    mixLockButton->setColour(juce::TextButton::textColourOnId, palette[lockTextOn]);
    mixLockButton->setColour(juce::TextButton::textColourOffId, palette[lockTextOff]);
    // Toggled on means locked. buttonClicked copies the new state into the processor's mixLock.
    mixLockButton->setClickingTogglesState(true);
    mixLockButton->setTooltip(
        "MIX lock: click to lock and unlock the mix slider \nblue=unlocked, grey=locked");
    mixLockButton->setWantsKeyboardFocus(false);
    mixLockButton->setToggleState(kestrune.mixLock, juce::dontSendNotification);

    GUIColorButton = std::make_unique<juce::TextButton>("GUIColorButton", "");
    addAndMakeVisible(*GUIColorButton);
    GUIColorButton->setLookAndFeel(lookAndFeel2016());
    GUIColorButton->addListener(this);
    GUIColorButton->setColour(juce::TextButton::buttonColourId, juce::Colour(kTransparentButton));
    GUIColorButton->setColour(juce::TextButton::buttonOnColourId, juce::Colour(kTransparentButton));
    GUIColorButton->setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFF460Eu));
    GUIColorButton->setColour(juce::TextButton::textColourOffId, juce::Colour(0xFF7DF9FFu));
    GUIColorButton->setClickingTogglesState(true);
    GUIColorButton->setTooltip("GUI Mode: click to change the GUI color scheme");
    GUIColorButton->setWantsKeyboardFocus(false);
    // Toggled on means Old School, both here and in buttonClicked.
    GUIColorButton->setToggleState(kestrune.guiScheme != 0, juce::dontSendNotification);
    GUIColorButton->setButtonText(kestrune.guiScheme != 0 ? kOldSchoolText : kElectricBlueText);

    // The three points are in a unit square. setShape scales the path to the button's height and
    // keeps its proportions, with no drop shadow.
    auto makeArrow = [this](juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
    {
        const auto colour = palette[arrowColour];
        auto arrow = std::make_unique<juce::ShapeButton>("maximize", colour, colour, colour);
        juce::Path shape;
        shape.addTriangle(a, b, c);
        arrow->setShape(shape, true, true, false);
        arrow->addListener(this);
        addAndMakeVisible(*arrow);
        return arrow;
    };
    // The tip is at the left edge for the previous arrow and at the right edge for the next arrow.
    previousPresetButton = makeArrow({0.0f, 0.5f}, {1.0f, 1.0f}, {1.0f, 0.0f});
    nextPresetButton = makeArrow({0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.5f});
}

//==============================================================================================
// The processor publishes its parameters through the index-based interface, which JUCE marks deprecated.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

void KestruneRoomEditor::sliderValueChanged(juce::Slider* slider)
{
    // The slider's name is its parameter index, as set in setUpSliders.
    const int k = slider->getName().getIntValue();
    // Every slider is a KestruneSlider, and the processor takes the value as normalised 0..1, not
    // in the slider's real range.
    const auto value = static_cast<float>(static_cast<KestruneSlider*>(slider)->getNormalisedValue());
    kestrune.setParameterNotifyingHost(k, value);
}

// The begin and end gestures bracket a drag, so the host can treat the values sent in between as
// one edit.
void KestruneRoomEditor::sliderDragStarted(juce::Slider* slider)
{
    kestrune.beginParameterChangeGesture(slider->getName().getIntValue());
}

void KestruneRoomEditor::sliderDragEnded(juce::Slider* slider)
{
    kestrune.endParameterChangeGesture(slider->getName().getIntValue());
}

// The selector sends its change as one complete gesture, because a single pick has no drag to
// bracket it.
void KestruneRoomEditor::comboBoxChanged(juce::ComboBox* comboBox)
{
    if (comboBox != modeComboBox.get())
        return;
    kestrune.beginParameterChangeGesture(kTypeIndex);
    // For example, id 3 sends 3/12 = 0.25, which selectorIdFor and describedModeFor map back to
    // the third mode.
    const float value = static_cast<float>(modeComboBox->getSelectedId()) / 12.0f;
    kestrune.setParameterNotifyingHost(kTypeIndex, value);
    kestrune.endParameterChangeGesture(kTypeIndex);
    updateModeDescription();
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void KestruneRoomEditor::buttonClicked(juce::Button* button)
{
    // Both page buttons share this branch, since the toggle that was clicked decides which page
    // shows.
    if (button == earlyEditorSelect.get() || button == lateEditorSelect.get())
    {
        // The radio group has already switched the toggles; only the knobs follow.
        const bool early = button == earlyEditorSelect.get();
        // For example, on the LATE page labels 4 to 11 and sliders 5 to 12 are shown, while the
        // EARLY loop hides labels 12 to 17 and sliders 13 to 18.
        for (int i = 0; i < kLateCount; ++i)
        {
            labels[(size_t)(kLatePage - 1 + i)]->setVisible(!early);
            sliders[(size_t)(kLatePage + i)]->setVisible(!early);
        }
        for (int i = 0; i < kEarlyCount; ++i)
        {
            labels[(size_t)(kEarlyPage - 1 + i)]->setVisible(early);
            sliders[(size_t)(kEarlyPage + i)]->setVisible(early);
        }
    }
    else if (button == presetsSelect.get())
    {
        // The menu opens without blocking, and its choice arrives later through presetMenuCallback
        // with this editor.
        presetMenu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(presetsSelect.get()),
                                 juce::ModalCallbackFunction::forComponent(presetMenuCallback, this));
    }
    else if (button == mixLockButton.get())
    {
        // Clicking has already flipped the toggle, so its state is the new lock, which the
        // processor, the colours and the tooltip all follow.
        const bool locked = mixLockButton->getToggleState();
        kestrune.mixLock = locked;
        showMixLockColours();
        sliders[0]->setTooltip(mixTooltip(locked));
    }
    else if (button == GUIColorButton.get())
    {
        // The toggle has already flipped. The new scheme is stored in the processor, shown on the
        // button, applied to the controls and then saved as a setting.
        const bool oldSchool = GUIColorButton->getToggleState();
        kestrune.guiScheme = oldSchool ? 1 : 0;
        GUIColorButton->setButtonText(oldSchool ? kOldSchoolText : kElectricBlueText);
        setColourScheme(oldSchool ? 1 : 0);
        applyColourScheme();
        kestrune.setGUIModeProperty(oldSchool ? "OldSchool" : "ElectricBlue");
        kestrune.saveGUIMode();
    }
    else if (button == previousPresetButton.get())
    {
        stepPreset(-1);
    }
    else if (button == nextPresetButton.get())
    {
        stepPreset(+1);
    }
}

// The index wraps both ways. With 5 files, stepping back from 0 or from -1 gives 4, and stepping
// forward from 4 or from -1 gives 0. With no files, the index ends outside the range, and an empty
// File is passed to loadPresetFile.
void KestruneRoomEditor::stepPreset(int direction)
{
    const int n = presetFiles.size();
    const int old = currentPresetIndex;
    if (direction < 0)
        currentPresetIndex = old <= 0 ? n - 1 : old - 1;
    else
        currentPresetIndex = old < n - 1 ? old + 1 : 0;

    const auto file =
        juce::isPositiveAndBelow(currentPresetIndex, n) ? presetFiles[currentPresetIndex] : juce::File();
    kestrune.loadPresetFile(file);
    // The button shows the name the processor reports after the load, not the file name.
    presetsSelect->setButtonText(kestrune.getPresetName());
    presetsSelect->repaint();
}

// The mix fader alone swaps between the locked and plain palette entries, according to the
// processor's current mixLock.
void KestruneRoomEditor::showMixLockColours()
{
    const bool locked = kestrune.mixLock;
    sliders[0]->setColour(juce::Slider::trackColourId, palette[locked ? lockedTrack : sliderTrack]);
    sliders[0]->setColour(juce::Slider::thumbColourId, palette[locked ? lockedThumb : sliderThumb]);
}

void KestruneRoomEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // All parameters are copied while holding the processor's callback lock, so they are read
    // together and not between two changes. The controls are then updated after the lock is
    // released.
    std::array<float, kestrune::kNumParameters> p{};
    {
        const juce::ScopedLock lock(kestrune.getCallbackLock());
        for (int k = 0; k < kestrune::kNumParameters; ++k)
            p[(size_t)k] = kestrune.getParameter(k);
    }

    for (int k = 0; k < kNumSliders; ++k)
        sliders[(size_t)k]->setNormalisedValue(static_cast<double>(p[(size_t)k]), false);
    // No notification is sent, so comboBoxChanged does not echo the restored mode back to the
    // host.
    modeComboBox->setSelectedId(selectorIdFor(p[kTypeIndex]), juce::dontSendNotification);
    updateModeDescription();

    // A restored state may have brought another mix lock.
    if (mixLockButton->getToggleState() != kestrune.mixLock)
    {
        mixLockButton->setToggleState(kestrune.mixLock, juce::dontSendNotification);
        sliders[0]->setTooltip(mixTooltip(kestrune.mixLock));
        showMixLockColours();
    }

    // A restored state may also carry another window size. The scale and layout depend on the
    // width alone, so they are redone only when it changed.
    const int oldWidth = getWidth();
    const auto size = storedSizeWithinLimits();
    setSize(size.x, size.y);
    if (getWidth() != oldWidth)
    {
        uiScale = static_cast<float>(getWidth()) / static_cast<float>(kDesignWidth);
        layoutComponents();
    }
}

void KestruneRoomEditor::resized()
{
    // setSize can call resized before the constructor has made the corner; this early return stops
    // layout before the controls exist.
    if (resizer == nullptr)
        return; // still under construction

    // The 16-pixel resize corner stays pinned to the bottom-right on every resize.
    resizer->setBounds(getWidth() - 16, getHeight() - 16, 16, 16);

    // When the width already equals the stored one, as after the constructor's or
    // changeListenerCallback's own setSize, nothing is laid out here; those callers lay out
    // themselves.
    if (getWidth() != kestrune.uiWidth)
    {
        // A size outside the corner's limits (a host's own resize) is laid out but not stored, so
        // that a restored session opens at a size the corner can reach.
        const bool withinLimits = getWidth() >= kMinWidth && getWidth() <= kMaxWidth &&
                                  getHeight() >= kMinHeight && getHeight() <= kMaxHeight;
        if (withinLimits)
        {
            kestrune.uiWidth = getWidth();
            kestrune.uiHeight = getHeight();
        }
        uiScale = static_cast<float>(getWidth()) / static_cast<float>(kDesignWidth);
        layoutComponents();
    }
}

//==============================================================================================
const std::array<KestruneRoomEditor::TitlePiece, 3> KestruneRoomEditor::kTitle{
    {{"K", {21, 5, 30, 60}}, {"estrune", {42, 5, 115, 60}}, {"Room", {155, 5, 142, 60}}}};
// Design coordinates; every use passes them through scaled with uiScale.
const juce::Rectangle<int> KestruneRoomEditor::kInfoArea{20, 360, 700, 80};
const juce::Rectangle<int> KestruneRoomEditor::kVersionArea{510, 5, 200, 40};

// The mode index is floor(value × 12) - 1, clamped to 0 from below and sent to 0 above the last
// mode. For example, 0.25 gives 3 and so mode 2 (Bright Room), 1.0 gives mode 11, and 0 gives -1,
// which becomes 0.
int KestruneRoomEditor::describedModeFor(float typeValue)
{
    const float f = std::floor(typeValue * 12.0f);
    const int m = std::max(static_cast<int>(static_cast<double>(f) - 1.0), 0);
    return m <= kestrune::kNumModes - 1 ? m : 0;
}

juce::String KestruneRoomEditor::modeDescriptionText(int mode)
{
    static const char* const descriptions[kestrune::kNumModes] = {
        "Large Room: wide spatial impression, fairly high initial echo density, detuning modulation",
        "Medium Room: sparser initial echo density, random modulation",
        "Bright Room: bright tonality, deep modulation, slower attack",
        "Large Chamber: high initial echo density, smooth decay, detuning modulation",
        "Dark Room: downsampled, noisy random modulation, darker tone",
        "Dark Chamber: downsampled, high initial echo density, detuning modulation, darker tone",
        "Dark Space: downsampled, sparser initial echo density, detuning modulation, darker tone",
        "Nostromo: downsampled, sparse echo density & build time, random modulation, dark tone",
        "Narcissus: downsampled, sparse initial echo density, random modulation, dark tone, low CPU",
        "Sulaco: downsampled, lush modulation, stable stereo image, dark tone",
        "LV-426: downsampled, very slow reverb attack, lush random modulation, dark tone",
        "Dense Room: downsampled, high initial echo density, detuning modulation, fairly bright tone",
    };
    // An index outside the table gives the first mode's description.
    return descriptions[juce::isPositiveAndBelow(mode, kestrune::kNumModes) ? mode : 0];
}

void KestruneRoomEditor::updateModeDescription()
{
    // The description text is always refreshed, but its area is repainted only when the described
    // mode changes.
    const int m = describedModeFor(kestrune.getParameter(kTypeIndex));
    modeDescription = modeDescriptionText(m);
    if (m != describedMode)
    {
        // The description area reaches past the canvas's right edge (910 wide).
        repaint(scaled({25, 360, 910, 60}, uiScale));
        // describedMode is updated only after the repaint request, so each change triggers exactly
        // one repaint.
        describedMode = m;
    }
}

// A static choice from a snapshot of the mouse state. With nothing under the mouse, it keeps the
// previous index and shows the mode description. A slider replaces that choice. Any control under
// the mouse overrides the sliders, with the first in kHoverControlIndex order winning.
KestruneRoomEditor::HoverChoice KestruneRoomEditor::chooseHoverHelp(const HoverInput& input,
                                                                    int previousHoverIndex)
{
    HoverChoice choice{previousHoverIndex, input.modeDescription};
    // Every slider is tested; with overlapping bounds the last one under the mouse wins.
    for (int k = 0; k < kNumSliders; ++k)
        if (input.overSlider[(size_t)k])
            choice = {k, input.sliderHelp[(size_t)k]};
    for (size_t c = 0; c < kHoverControlIndex.size(); ++c)
        if (input.overControl[c])
            return {kHoverControlIndex[c], input.controlHelp[c]};
    return choice;
}

void KestruneRoomEditor::updateHoverHelp()
{
    HoverInput input;
    input.modeDescription = modeDescription;
    for (int k = 0; k < kNumSliders; ++k)
    {
        // Sliders are tested without their children, while the controls below include theirs, so
        // hovering the selector's inner text still counts as the selector.
        input.overSlider[(size_t)k] = sliders[(size_t)k]->isMouseOver(false);
        input.sliderHelp[(size_t)k] = sliders[(size_t)k]->getTooltip();
    }
    // This order must match controlHelp and kHoverControlIndex entry for entry, since
    // chooseHoverHelp pairs them by position.
    const std::array<juce::Component*, 10> controls{
        modeComboBox.get(),     modeLabel.get(),     earlyEditorSelect.get(), lateEditorSelect.get(),
        mixLockButton.get(),    presetLabel.get(),   presetsSelect.get(),     previousPresetButton.get(),
        nextPresetButton.get(), GUIColorButton.get()};
    const auto selectorHelp = modeComboBox->getTooltip();
    // The mode selector's help gets the current mode description added after a line break. The
    // preset label reuses the preset button's tooltip, and the mode label uses the selector's
    // tooltip alone.
    input.controlHelp = {selectorHelp + "\n" + modeDescription, selectorHelp,
                         earlyEditorSelect->getTooltip(),       lateEditorSelect->getTooltip(),
                         mixLockButton->getTooltip(),           presetsSelect->getTooltip(),
                         presetsSelect->getTooltip(),           previousPresetButton->getTooltip(),
                         nextPresetButton->getTooltip(),        GUIColorButton->getTooltip()};
    for (size_t c = 0; c < controls.size(); ++c)
        input.overControl[c] = controls[c]->isMouseOver(true);

    const auto choice = chooseHoverHelp(input, hoverIndex);
    hoverIndex = choice.hoverIndex;
    infoText = choice.infoText;

    // The info area needs a repaint when the chosen control or its text differs from what was last
    // recorded as shown. Otherwise the flag is cleared, so a repeated call does not repaint again.
    if (hoverIndex != shownHoverIndex)
    {
        shownHoverIndex = hoverIndex;
        infoNeedsRepaint = true;
    }
    else if (infoText != shownInfoText)
    {
        shownInfoText = infoText;
        infoNeedsRepaint = true;
    }
    else
    {
        infoNeedsRepaint = false;
    }
}

void KestruneRoomEditor::followMouse()
{
    updateHoverHelp();
    // Only the scaled info area is repainted, so following the mouse does not redraw the whole
    // editor.
    if (infoNeedsRepaint)
        repaint(scaled(kInfoArea, uiScale));
}

void KestruneRoomEditor::paint(juce::Graphics& g)
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    // The gradient runs from the top-left corner to a point 5% across the bottom edge, so it
    // darkens almost straight downwards.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF464646u), 0.0f, 0.0f, juce::Colour(0xFF3A3A3Au),
                                           0.05f * width, height, false));
    g.fillAll();

    auto font = [](float height) { return KestruneRoomLookAndFeel2016::font(height); };

    // Title pieces use their own scale on top of uiScale, for both the font height and their
    // design rectangles.
    const float t = uiScale * kTitleScale;
    for (const auto& piece : kTitle)
    {
        g.setColour(juce::Colours::white);
        g.setFont(font(kTitleFontHeight * t));
        g.drawText(piece.text, scaled(piece.design, t), juce::Justification::left, true);
    }

    g.setColour(juce::Colour(0xFF343434u));
    // A rounded panel, given in design units and scaled like everything else.
    g.fillRoundedRectangle(380.0f * uiScale, 110.0f * uiScale, 330.0f * uiScale, 245.0f * uiScale,
                           20.5f * uiScale);

    const auto infoArea = scaled(kInfoArea, uiScale);
    g.setColour(juce::Colours::white);
    // The help is chosen again during paint, so the drawn text matches the current mouse position
    // even when no hover event came first.
    updateHoverHelp();
    arrangeInfoText(infoText, font(kInfoFontHeight * uiScale), infoArea).draw(g);
    if (infoNeedsRepaint)
        repaint(infoArea); // a text chosen during a partial paint is drawn whole next time

    g.setColour(juce::Colours::white);
    g.setFont(font(kVersionFontHeight * uiScale));
    // The version text fits in at most two lines, with a minimum horizontal scale of 1.0, so it is
    // never squeezed.
    g.drawFittedText(versionText, scaled(kVersionArea, uiScale), juce::Justification::bottomRight, 2, 1.0f);
}

// A text with breaks keeps them only when it has at most kInfoLines lines and each trimmed line is
// narrower than the area. For example, two short lines keep their break; one over-wide line makes
// all lines trimmed, emptied of blanks and joined with spaces.
juce::GlyphArrangement KestruneRoomEditor::arrangeInfoText(const juce::String& text, const juce::Font& font,
                                                           juce::Rectangle<int> area)
{
    // JUCE wraps a text that holds a line break at the area's width and then ignores the line limit,
    // so a long last line would climb over the mode and preset row. Such a text keeps its breaks only
    // while its lines fit one each; otherwise it flows as one paragraph over the lines there are.
    auto lines = juce::StringArray::fromLines(text);
    bool keepBreaks = lines.size() <= kInfoLines;
    for (auto& line : lines)
    {
        line = line.trim();
        // The test is strictly narrower, so a line exactly as wide as the area also forces the
        // joined paragraph.
        keepBreaks = keepBreaks && font.getStringWidthFloat(line) < (float)area.getWidth();
    }
    lines.removeEmptyStrings();

    juce::GlyphArrangement arrangement;
    // The kept-breaks case passes the original text untrimmed. Bottom-left justification fills the
    // area from its lower edge up to kInfoLines lines, with no horizontal squeezing.
    arrangement.addFittedText(font, keepBreaks ? text : lines.joinIntoString(" "), (float)area.getX(),
                              (float)area.getY(), (float)area.getWidth(), (float)area.getHeight(),
                              juce::Justification::bottomLeft, kInfoLines, 1.0f);
    return arrangement;
}
