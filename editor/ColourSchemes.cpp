/*
 * Turns a scheme number into the editor's palette and pushes that palette onto the controls.
 * paletteFor builds one fixed set of colours per scheme, setColourScheme only stores it in
 * palette, and applyColourScheme copies its entries onto the sliders, page buttons, selectors,
 * lock button and preset arrows, then repaints. The constructor calls setColourScheme before
 * building any controls, because the set-up code reads palette. The scheme button calls both
 * methods in turn, since storing a palette alone changes nothing on screen.
 */
#include "KestruneRoomEditor.h"

KestruneRoomEditor::Palette KestruneRoomEditor::paletteFor(int scheme)
{
    using juce::Colour;
    // Only scheme 1 gets this palette; 0 and every other value fall through to Electric Blue.
    if (scheme == 1) // Old School
        return {Colour(0xFFBE0505u), Colour(0xFFF71818u), Colour(0xFF797979u), Colour(0x7FFF0000u),
                Colour(0xFFFF460Eu), Colour(0xFFFC231Au), Colour(0xFF797979u), Colour(0xFFF7F3F3u),
                Colour(0xFFF7F4F4u), Colour(0xFFFF460Eu), Colour(0xFFCCCCCCu), Colour(0xFFFF460Eu),
                // the locked mix: track and thumb at half alpha, 0x7F as the older withAlpha (0.5f)
                // truncated it (JUCE 7 rounds to 0x80)
                Colour(0x7FBE0505u), Colour(0x7FF71818u)};

    // Electric Blue
    return {Colour(0xAA7DF9FFu), Colour(0xFF7DF9FFu), Colour(0xFF7DF9FFu), Colour(0xFF343434u),
            Colour(0xFF7DF9FFu), Colour(0xFF7DF9FFu), Colour(0xFF343434u), Colour(0xFF000000u),
            Colour(0xFFFFFFFFu), Colour(0xFFFFFFFFu), Colour(0xFFCCCCCCu), Colour(0xFF7DF9FFu),
            Colour(0x887DF9FFu), Colour(0xAA7DF9FFu)};
}

// No control is touched here, so a caller that wants the change on screen must follow this with
// applyColourScheme.
void KestruneRoomEditor::setColourScheme(int scheme)
{
    palette = paletteFor(scheme);
}

void KestruneRoomEditor::applyColourScheme()
{
    // The mix slider's track and thumb depend on the lock as well as on the scheme, so it is
    // coloured through showMixLockColours and the fader loop below starts at 1.
    showMixLockColours();
    // Sliders 1 to 4 are the remaining linear faders; every slider from 5 up is a rotary knob,
    // which takes fill and outline colours instead.
    for (int k = 1; k < 5; ++k)
    {
        sliders[(size_t)k]->setColour(juce::Slider::thumbColourId, palette[sliderThumb]);
        sliders[(size_t)k]->setColour(juce::Slider::trackColourId, palette[sliderTrack]);
    }
    for (int k = 5; k < kNumSliders; ++k)
    {
        sliders[(size_t)k]->setColour(juce::Slider::rotarySliderFillColourId, palette[knobFill]);
        sliders[(size_t)k]->setColour(juce::Slider::rotarySliderOutlineColourId, palette[knobOutline]);
    }
    for (auto* page : {earlyEditorSelect.get(), lateEditorSelect.get()})
    {
        page->setColour(juce::TextButton::buttonColourId, palette[pageButtonOff]);
        page->setColour(juce::TextButton::buttonOnColourId, palette[pageButtonOn]);
        page->setColour(juce::TextButton::textColourOnId, palette[pageTextOn]);
        page->setColour(juce::TextButton::textColourOffId, palette[pageTextOff]);
    }
    modeComboBox->setColour(juce::ComboBox::textColourId, palette[selectorText]);
    presetsSelect->setColour(juce::TextButton::textColourOnId, palette[selectorText]);
    presetsSelect->setColour(juce::TextButton::textColourOffId, palette[selectorText]);
    mixLockButton->setColour(juce::TextButton::textColourOnId, palette[lockTextOn]);
    mixLockButton->setColour(juce::TextButton::textColourOffId, palette[lockTextOff]);
    // The scheme button's own colours are the same in both schemes.
    GUIColorButton->setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFF460Eu));
    GUIColorButton->setColour(juce::TextButton::textColourOffId, juce::Colour(0xFF7DF9FFu));
    // The arrow shapes take one colour for their normal, hovered and pressed states, so they give
    // no visual feedback on hover.
    for (auto* arrow : {previousPresetButton.get(), nextPresetButton.get()})
        arrow->setColours(palette[arrowColour], palette[arrowColour], palette[arrowColour]);
    // The whole editor is repainted so that every control redraws with its new colours at once.
    repaint();
}
