// Damaged SoundFont files: a file whose chunks or records do not hold together is refused
// with BASS_ERROR_FILEFORM, and no damage makes the loader read outside the file's data
// (the sanitizer builds check every read): a bank that opens plays every preset.

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audiolib.h"
#include "fonts.h"
#include "support/midistreamrig.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t Find(const Bytes& b, const char* id)
{
    const auto it = std::search(b.begin(), b.end(), id, id + 4);
    return static_cast<std::size_t>(it - b.begin());
}

void Put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

class BankFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        good_ = dir_.file("good.sf2");
        bankmaker::WriteSyntheticBank(good_,
                                      {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.4},
                                       {"Saw", 0, 1, bankmaker::Wave::Saw, 0.4},
                                       {"Kit", 128, 0, bankmaker::Wave::Noise, 0.4}});
        bytes_ = ReadAll(good_);
        ASSERT_GT(bytes_.size(), 1000u);
    }

    // Opens the changed bytes as a bank; when it opens, plays each preset through a view.
    HSOUNDFONT open(const Bytes& bytes)
    {
        const std::string path = dir_.file("damaged.sf2");
        WriteAll(path, bytes);
        const HSOUNDFONT h = BASS_MIDI_FontInit(path.c_str(), 0);
        if (h != 0)
            play(path);
        return h;
    }

    static void play(const std::string& path)
    {
        const std::shared_ptr<audiolib::Font> font = audiolib::Font::Open(path);
        ASSERT_NE(font, nullptr);
        fluid_settings_t* settings = audiolib::NewSynthSettings(44100.0, 32);
        fluid_synth_t* synth = new_fluid_synth(settings);
        int id = -1;
        {
            const audiolib::DecodingViews decoding(true);
            id = fluid_synth_add_sfont(synth, audiolib::NewFontView(font));
        }
        std::vector<float> l(256), r(256);
        for (const audiolib::Font::Preset& p : font->presets()) {
            fluid_synth_program_select(synth, 0, id, p.bank, p.program);
            for (const int key : {0, 60, 127})
                fluid_synth_noteon(synth, 0, key, 100);
            fluid_synth_write_float(synth, 256, l.data(), 0, 1, r.data(), 0, 1);
            fluid_synth_all_sounds_off(synth, 0);
        }
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }

    rig::TempDir dir_;
    std::string good_;
    Bytes bytes_;
};

TEST_F(BankFiles, BrokenStructureIsRefused)
{
    const std::size_t pdta = Find(bytes_, "pdta"), pbag = Find(bytes_, "pbag"), ibag = Find(bytes_, "ibag"),
                      pgen = Find(bytes_, "pgen"), shdr = Find(bytes_, "shdr"), phdr = Find(bytes_, "phdr");
    ASSERT_LT(shdr, bytes_.size());
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"truncated", [](Bytes& b) { b.resize(b.size() - 100); }},
        {"RIFF size off by one", [](Bytes& b) { b[4] = static_cast<char>(b[4] + 1); }},
        {"no pdta list", [&](Bytes& b) { std::memcpy(&b[pdta], "pdtb", 4); }},
        {"phdr size not whole records", [&](Bytes& b) { b[phdr + 4] = static_cast<char>(b[phdr + 4] + 2); }},
        {"preset bag index going back", [&](Bytes& b) { Put16(b, phdr + 8 + 38 + 24, 0xFFFF); }},
        {"generator index past the generators", [&](Bytes& b) { Put16(b, pbag + 8 + 4, 0x7FFF); }},
        {"instrument bag index going back", [&](Bytes& b) { Put16(b, ibag + 8 + 4, 0xFFFF); }},
        {"instrument that does not exist",
         [&](Bytes& b) {
             // The first preset's instrument generator (the last of its zone) names instrument 999.
             for (std::size_t at = pgen + 8; at + 4 <= pgen + 8 + 64; at += 4) {
                 if (b[at] == 41 && b[at + 1] == 0)
                     Put16(b, at + 2, 999);
             }
         }},
        {"sample headers cut short", [&](Bytes& b) { b[shdr + 4] = static_cast<char>(b[shdr + 4] - 1); }},
    };
    for (const auto& c : cases) {
        Bytes damaged = bytes_;
        c.damage(damaged);
        EXPECT_EQ(open(damaged), 0u) << c.what;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << c.what;
    }
    const HSOUNDFONT good = open(bytes_);
    EXPECT_NE(good, 0u);
    BASS_MIDI_FontFree(good);
}

TEST_F(BankFiles, AnyDamageToThePresetDataIsReadSafely)
{
    // Bytes of the preset data and sample headers overwritten, many times over: each
    // file is refused or opens and plays; the sanitizer builds catch any read outside.
    const std::size_t pdta = Find(bytes_, "pdta");
    ASSERT_LT(pdta, bytes_.size());
    unsigned seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = bytes_;
        for (int n = 1 + static_cast<int>(next() % 4); n > 0; --n) {
            const std::size_t at = pdta + 4 + next() % (damaged.size() - pdta - 4);
            damaged[at] = static_cast<char>(next() % 3 == 0 ? 0xFF : next());
        }
        if (const HSOUNDFONT h = open(damaged)) {
            ++opened;
            BASS_MIDI_FontFree(h);
        }
    }
    // Damage to names, amounts and sample positions leaves many files whole.
    EXPECT_GT(opened, 30);
}

}  // namespace
