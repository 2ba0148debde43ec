// One synth's view of a bank (fonts.h): FluidSynth presets whose note-on starts the voices
// of the bank's own preset (sf2voices.h) once its samples are in memory.

#include <fluidsynth.h>

#include <map>
#include <vector>

#include "fonts.h"
#include "sf2voices.h"

namespace audiolib {

namespace {

thread_local bool makingDecodingViews = false;
thread_local bool noteLackedSamples = false;

// The presets are made up front so that a program change never allocates.
struct FontView {
    std::shared_ptr<Font> font;
    bool decoding = false;
    std::vector<fluid_preset_t*> presets;
    std::map<int, fluid_preset_t*> byNumber;  // bank << 8 | program
    std::size_t next = 0;
};

FontView& ViewOf(fluid_sfont_t* sfont) { return *static_cast<FontView*>(fluid_sfont_get_data(sfont)); }

Font::Preset& SlotOf(fluid_preset_t* preset) { return *static_cast<Font::Preset*>(fluid_preset_get_data(preset)); }

const sf2::PresetHeader& HeaderOf(fluid_preset_t* preset)
{
    const Font& font = *ViewOf(fluid_preset_get_sfont(preset)).font;
    return font.bank().presets[static_cast<std::size_t>(SlotOf(preset).index)];
}

fluid_sample_t* SampleOf(const void* font, int index) { return static_cast<const Font*>(font)->sample(index); }

// The samples of a note's zones that are not in memory yet.
std::vector<int> MissingSamples(const Font& font, const sf2::PresetHeader& header, int key, int vel)
{
    std::vector<int> missing;
    sf2::ForEachVoiceZone(font.bank(), header, key, vel, [&](const sf2::Zone&, const sf2::Zone& iz, const sf2::Zone*) {
        if (!font.settled(iz.link))
            missing.push_back(iz.link);
    });
    return missing;
}

int ViewNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int chan, int key, int vel)
{
    FontView& view = ViewOf(fluid_preset_get_sfont(preset));
    Font& font = *view.font;
    const sf2::PresetHeader& header = HeaderOf(preset);
    if (view.decoding) {
        // A decoding stream is not real time: what it did not read before the note (a
        // program changed from another thread meanwhile) is read here, so the note sounds.
        const std::vector<int> missing = MissingSamples(font, header, key, vel);
        font.loadSamples(missing.data(), missing.size());
    } else {
        // A played stream's note sounds whole or not at all: one that lacks a sample asks
        // for it and stays silent (its thread never waits for the disk, nor allocates).
        bool missing = false;
        sf2::ForEachVoiceZone(font.bank(), header, key, vel,
                              [&](const sf2::Zone&, const sf2::Zone& iz, const sf2::Zone*) {
                                  if (!font.settled(iz.link)) {
                                      missing = true;
                                      font.ask(iz.link);
                                  }
                              });
        if (missing) {
            NoteLackedSamples() = true;
            return FLUID_OK;
        }
    }
    return sf2::StartVoices(font.bank(), header, synth, chan, key, vel, &SampleOf, &font);
}

const char* ViewPresetName(fluid_preset_t* preset) { return HeaderOf(preset).name.c_str(); }

int ViewPresetBank(fluid_preset_t* preset) { return SlotOf(preset).bank; }

int ViewPresetNumber(fluid_preset_t* preset) { return SlotOf(preset).program; }

void ViewPresetFree(fluid_preset_t*) {}

const char* ViewName(fluid_sfont_t* sfont) { return ViewOf(sfont).font->path().c_str(); }

fluid_preset_t* ViewPreset(fluid_sfont_t* sfont, int bank, int program)
{
    const FontView& v = ViewOf(sfont);
    auto it = v.byNumber.find(bank << 8 | program);
    if (it == v.byNumber.end())
        return nullptr;
    // A played stream's program change has the preset's samples read ahead of its notes;
    // a decoding stream reads only what its notes play.
    if (!v.decoding)
        v.font->ask(SlotOf(it->second));
    return it->second;
}

void ViewIterationStart(fluid_sfont_t* sfont) { ViewOf(sfont).next = 0; }

fluid_preset_t* ViewIterationNext(fluid_sfont_t* sfont)
{
    FontView& v = ViewOf(sfont);
    return v.next < v.presets.size() ? v.presets[v.next++] : nullptr;
}

int ViewFree(fluid_sfont_t* sfont)
{
    std::unique_ptr<FontView> view(&ViewOf(sfont));
    for (fluid_preset_t* p : view->presets)
        delete_fluid_preset(p);
    delete_fluid_sfont(sfont);
    return 0;
}

}  // namespace

bool& NoteLackedSamples() noexcept { return noteLackedSamples; }

NoteSamples MissingNoteSamples(fluid_synth_t* synth, int chan, int key, int vel)
{
    NoteSamples missing;
    int sfontId = -1, bankNumber = 0, program = 0;
    if (fluid_synth_get_program(synth, chan, &sfontId, &bankNumber, &program) != FLUID_OK)
        return missing;
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth, sfontId);
    fluid_preset_t* preset = sfont ? fluid_sfont_get_preset(sfont, bankNumber, program) : nullptr;
    if (!preset)
        return missing;
    // Every bank a stream's synth holds is a view (Stream::setFonts).
    const std::shared_ptr<Font>& font = ViewOf(sfont).font;
    missing.indices = MissingSamples(*font, HeaderOf(preset), key, vel);
    if (!missing.indices.empty())
        missing.font = font;
    return missing;
}

DecodingViews::DecodingViews(bool decoding) : previous_(makingDecodingViews) { makingDecodingViews = decoding; }

DecodingViews::~DecodingViews() { makingDecodingViews = previous_; }

void DeleteFontView(fluid_sfont_t* view) { ViewFree(view); }

fluid_sfont_t* NewFontView(const std::shared_ptr<Font>& font)
{
    fluid_sfont_t* sfont = new_fluid_sfont(&ViewName, &ViewPreset, &ViewIterationStart, &ViewIterationNext, &ViewFree);
    if (!sfont)
        return nullptr;
    auto view = std::make_unique<FontView>();
    view->font = font;
    view->decoding = makingDecodingViews;
    for (Font::Preset& slot : font->presets()) {
        fluid_preset_t* p =
            new_fluid_preset(sfont, &ViewPresetName, &ViewPresetBank, &ViewPresetNumber, &ViewNoteOn, &ViewPresetFree);
        if (!p)
            continue;
        fluid_preset_set_data(p, &slot);
        view->presets.push_back(p);
        view->byNumber.emplace(slot.bank << 8 | slot.program, p);  // the first of equal ones
    }
    fluid_sfont_set_data(sfont, view.release());
    return sfont;
}

}  // namespace audiolib
