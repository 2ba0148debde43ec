// The four sound banks and the remap file that the build makes next to the executables:
// they load cleanly, hold the planned presets, sound exactly as their sources with the
// preset swaps in place, and pass the engine's check values.

#include "bankvalues.h"
#include "remapfile.h"
#include "support/fluidharness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

using testing_fluid::FluidHarness;
using testing_fluid::PresetInfo;

namespace {

using Names = std::map<std::pair<int, int>, std::string>;  // (bank, program) -> name

// Swaps 0 with 43, 24 with 123 and 26 with 122, and leaves every other program alone; applied
// twice it gives back p, so it maps shipped numbers to source numbers and back.
int MelodicSwap(int p)
{
    switch (p) {
    case 0: return 43;
    case 43: return 0;
    case 24: return 123;
    case 123: return 24;
    case 26: return 122;
    case 122: return 26;
    default: return p;
    }
}

// Works like MelodicSwap, but for kits: 0 with 40 and 8 with 56.
int KitSwap(int k)
{
    switch (k) {
    case 0: return 40;
    case 40: return 0;
    case 8: return 56;
    case 56: return 8;
    default: return k;
    }
}

// The first four are the shipped banks and play in shipped_, the rest are sources and play in
// sources_; Synth splits them at GM.
enum Font {
    I,
    D,
    B,
    Ice,
    GM,
    GS,
    Tim,
    kFonts
};
const char* const kFiles[kFonts] = {"H_DataI.dat",
                                    "H_DataD.dat",
                                    "H_DataB.dat",
                                    "H_DataIce.dat",
                                    VORLANE_SF2_DIR "/FluidR3_GM.sf2",
                                    VORLANE_SF2_DIR "/FluidR3_GS.sf2",
                                    VORLANE_SF2_DIR "/TimGM6mb.sf2"};

class ShippedBanks : public ::testing::Test {
protected:
    // The shipped banks and the sources play in two synthesizers of their own. A voice
    // starts from state its previous note left, so renders compare exactly only when both
    // synthesizers have played the same notes before: each case plays in both, in turn.
    static void SetUpTestSuite()
    {
        // Both synthesizers live for the whole suite, so voice state carries from case to case as
        // the class comment describes.
        shipped_ = std::make_unique<FluidHarness>();
        sources_ = std::make_unique<FluidHarness>();
        // The messages logged from here up to the Ice load are those of the four shipped banks,
        // which load first.
        const size_t before = FluidHarness::Messages().size();
        for (int f = 0; f < kFonts; ++f) {
            ids_[f] = Synth(Font(f)).Load(kFiles[f]);
            for (const auto& p : Synth(Font(f)).Presets(ids_[f]))
                names_[f][{p.bank, p.program}] = p.name;
            if (f == Ice)
                shippedMessages_.assign(FluidHarness::Messages().begin() + long(before),
                                        FluidHarness::Messages().end());
        }
    }
    static void TearDownTestSuite()
    {
        shipped_.reset();
        sources_.reset();
    }
    static FluidHarness& Synth(Font f) { return f < GM ? *shipped_ : *sources_; }

    static std::string Name(Font f, int bank, int program)
    {
        auto it = names_[f].find({bank, program});
        // Empty when the font has no preset at that bank and program.
        return it == names_[f].end() ? std::string() : it->second;
    }
    // The instrument and kit names as the engine builds its name tables from the banks.
    static std::string InstrumentName(int bank, int program, bool* present)
    {
        // Bank 0 counts as present for every program, named from H_DataI through the swap.
        if (bank == 0) {
            *present = true;
            return Name(I, 0, MelodicSwap(program));
        }
        std::string n = Name(I, bank, program);
        // A name of one character or less counts as missing, which also covers the lone "*" left
        // when Ice has no name; the lookup falls back from H_DataI to H_DataB to H_DataIce.
        if (n.size() <= 1)
            n = Name(B, bank, program);
        if (n.size() <= 1)
            n = Name(Ice, bank, program) + "*";
        *present = n.size() > 1;
        return n;
    }
    static std::string KitName(int kit, bool* present)
    {
        // Kits 0..71 come from H_DataD through the swap, kits 72..95 from H_DataB, and kits from
        // 96 up from H_DataIce, marked with "*".
        const std::string n = kit < 72 ? Name(D, 128, KitSwap(kit))
            : kit < 96                 ? Name(B, 128, kit)
                                       : Name(Ice, 128, kit) + "*";
        *present = n.size() > 1;
        return n;
    }

    static std::unique_ptr<FluidHarness> shipped_, sources_;
    // ids_ holds each font's load id, which the first test requires to be non-negative; names_
    // maps each font's (bank, program) to its preset name.
    static int ids_[kFonts];
    static Names names_[kFonts];
    static std::vector<std::string> shippedMessages_;
};

std::unique_ptr<FluidHarness> ShippedBanks::shipped_;
std::unique_ptr<FluidHarness> ShippedBanks::sources_;
int ShippedBanks::ids_[kFonts];
Names ShippedBanks::names_[kFonts];
std::vector<std::string> ShippedBanks::shippedMessages_;

}  // namespace

TEST_F(ShippedBanks, LoadWithoutWarningsAndHoldThePlannedPresets)
{
    for (int f = 0; f < kFonts; ++f)
        ASSERT_GE(ids_[f], 0) << kFiles[f];
    EXPECT_TRUE(shippedMessages_.empty()) << shippedMessages_.front();

    Names melodic, kits, second, third;
    // The expected contents, built from the sources: GM kits and bank-0 programs moved by their
    // swaps, and the other GM banks as they are.
    for (const auto& [key, name] : names_[GM]) {
        const auto [bank, program] = key;
        if (bank == 128)
            kits[{128, KitSwap(program)}] = name;
        else
            melodic[{bank, bank == 0 ? MelodicSwap(program) : program}] = name;
    }
    // Shipped kit 8 comes from GS kit 56 rather than from GM.
    kits[{128, KitSwap(56)}] = Name(GS, 128, 56);
    // H_DataB holds every GS bank from 1 to 127.
    for (const auto& [key, name] : names_[GS])
        if (key.first >= 1 && key.first <= 127)
            second[key] = name;
    // H_DataIce holds eight Tim kits, renumbered 96..103.
    const int timKits[] = {0, 8, 16, 24, 25, 32, 40, 48};
    for (int i = 0; i < 8; ++i)
        third[{128, 96 + i}] = Name(Tim, 128, timKits[i]);

    // Each shipped bank must hold exactly the expected presets, with none extra.
    EXPECT_EQ(names_[I], melodic);
    EXPECT_EQ(names_[D], kits);
    EXPECT_EQ(names_[B], second);
    EXPECT_EQ(names_[Ice], third);
    EXPECT_EQ(names_[I].size(), 158u);  // the whole of bank 0 and the 30 variations
}

TEST_F(ShippedBanks, PresetsSoundExactlyAsTheirSourcesWithTheSwapsInPlace)
{
    struct Case {
        Font font;
        int bank, program;
        Font source;
        int sourceBank, sourceProgram;
        int key;
    };
    const Case cases[] = {
        // Bank 0 of H_DataI: the engine plays program p as preset MelodicSwap(p).
        {I, 0, 43, GM, 0, 0, 60},
        {I, 0, 0, GM, 0, 43, 40},
        {I, 0, 123, GM, 0, 24, 60},
        {I, 0, 24, GM, 0, 123, 72},
        {I, 0, 122, GM, 0, 26, 60},
        {I, 0, 26, GM, 0, 122, 60},
        // Kits of H_DataD: kit k is preset KitSwap(k); kit 56 comes from the GS font.
        {D, 128, 40, GM, 128, 0, 38},
        {D, 128, 0, GM, 128, 40, 38},
        {D, 128, 56, GM, 128, 8, 36},
        {D, 128, 8, GS, 128, 56, 60},
        // Presets outside the pairs keep their numbers.
        {I, 0, 1, GM, 0, 1, 60},
        {I, 8, 28, GM, 8, 28, 55},
        {D, 128, 25, GM, 128, 25, 36},
        {B, 1, 120, GS, 1, 120, 60},
        {Ice, 128, 96, Tim, 128, 0, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kFiles[c.font]) + " " + std::to_string(c.bank) + ":" + std::to_string(c.program));
        // Renders 22050 samples held and 11025 after the release, shipped first and source second,
        // so both synthesizers play the cases in the same order.
        const auto shipped = Synth(c.font).RenderNote(ids_[c.font], c.bank, c.program, c.key, 100, 22050, 11025);
        const auto source =
            Synth(c.source).RenderNote(ids_[c.source], c.sourceBank, c.sourceProgram, c.key, 100, 22050, 11025);
        ASSERT_FALSE(shipped.empty());
        // A peak above 1e-3 keeps two silent renders from passing as equal.
        EXPECT_GT(testing_fluid::Peak(shipped, 0, shipped.size()), 1e-3f);
        EXPECT_EQ(testing_fluid::MaxDifference(shipped, source, 0), 0.0f);
    }
}

TEST_F(ShippedBanks, PassTheEngineCheckValues)
{
    bool present = false;
    // present is reused and ignored here; only the names are compared.
    EXPECT_EQ(KitName(kCheckKit1, &present), kCheckKitName1);
    EXPECT_EQ(KitName(kCheckKit2, &present), kCheckKitName2);
    EXPECT_EQ(InstrumentName(kCheckInstrumentBank1, kCheckInstrumentProgram1, &present), kCheckInstrumentName1);
    EXPECT_EQ(InstrumentName(kCheckInstrumentBank2, kCheckInstrumentProgram2, &present), kCheckInstrumentName2);
    EXPECT_EQ(InstrumentName(kCheckInstrumentBank3, kCheckInstrumentProgram3, &present), kCheckInstrumentName3);

    // Counts every bank and program, and every kit number, that the name tables would fill.
    int32_t instruments = 0, kits = 0;
    for (int b = 0; b < 128; ++b)
        for (int p = 0; p < 128; ++p) {
            InstrumentName(b, p, &present);
            instruments += present;
        }
    for (int k = 0; k < 128; ++k) {
        KitName(k, &present);
        kits += present;
    }
    EXPECT_GT(instruments, kCheckMinInstrumentCount);
    EXPECT_GT(kits, kCheckMinDrumKitCount);

    // The sizes are taken as int32_t to compare with the check bounds.
    const auto melodicSize = int32_t(std::filesystem::file_size(kFiles[I]));
    const auto drumSize = int32_t(std::filesystem::file_size(kFiles[D]));
    EXPECT_GE(melodicSize, kCheckMelodicBankSizeMin);
    EXPECT_LE(melodicSize, kCheckMelodicBankSizeMax);
    EXPECT_GE(drumSize, kCheckDrumBankSizeMin);
    EXPECT_LE(drumSize, kCheckDrumBankSizeMax);
}

TEST_F(ShippedBanks, RemapSendsRequestsTheBanksLackToVoicesTheyHold)
{
    // Read from the working directory, where the build leaves the remap file.
    std::ifstream in("sremap.ini", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(file.size(), bankmaker::kRemapFileSize);
    int pairs = 0;
    // Table entry r is bytes 0..3 of block r, entries 96..126 follow in block 95.
    for (size_t block : {size_t(0), size_t(128)}) {
        const bool drum = block == 128;
        for (size_t entry = 0; entry < 127; ++entry) {
            // Entry 100, for example, is at 256 * 95 + block + 20; entry 127 is skipped because
            // the loader never fills it.
            const size_t at = entry < 96 ? 256 * entry + block : 256 * 95 + block + 4 * (entry - 95);
            const int inProgram = file[at], inBank = file[at + 1], outProgram = file[at + 2], outBank = file[at + 3];
            // A request program of 255 marks an empty entry.
            if (inProgram == 255)
                continue;
            ++pairs;
            SCOPED_TRACE((drum ? "drum " : "melodic ") + std::to_string(inBank) + ":" + std::to_string(inProgram));
            bool inPresent = false, outPresent = false;
            // A drum target must be a kit that exists, given in bank 0, and a bank-0 drum request
            // must name a kit the banks lack.
            if (drum) {
                // Kits are chosen by program alone; the bank only tells requests apart.
                KitName(outProgram, &outPresent);
                EXPECT_EQ(outBank, 0);
                if (inBank == 0) {
                    KitName(inProgram, &inPresent);
                    EXPECT_FALSE(inPresent);
                }
            } else {
                // A melodic pair must map a bank and program that has no name to one that has.
                InstrumentName(inBank, inProgram, &inPresent);
                InstrumentName(outBank, outProgram, &outPresent);
                EXPECT_FALSE(inPresent);
            }
            EXPECT_TRUE(outPresent);
        }
    }
    EXPECT_GT(pairs, 0);
}
