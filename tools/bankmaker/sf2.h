#pragma once
// In-memory model of a SoundFont 2 file. The flat record arrays of the file (bags,
// generator and modulator lists, terminal records) are folded into zones owned by their
// preset or instrument, so that a subset can be taken and renumbered without index
// bookkeeping; the reader checks every index while folding, the writer flattens again.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace bankmaker {

// A fault in a SoundFont file, or in writing one; what() names the file and the fault.
class BankError : public std::runtime_error {
public:
    BankError(const std::filesystem::path& path, const std::string& fault)
        : std::runtime_error(path.string() + ": " + fault)
    {
    }
};

// Generator operators that the tool has to understand (the rest are copied as they are).
enum GeneratorOper : uint16_t {
    kGenChorusSend = 15,
    kGenReverbSend = 16,
    kGenAttackVolEnv = 34,
    kGenReleaseVolEnv = 38,
    kGenInstrument = 41,
    kGenKeyRange = 43,
    kGenVelRange = 44,
    kGenSampleId = 53,
    kGenSampleModes = 54,
    kGenOverridingRootKey = 58,
    kGenEndOper = 60,
};

// Sample types; the ROM flag marks samples held in a synthesizer's memory, not the file.
enum SampleType : uint16_t {
    kSampleMono = 1,
    kSampleRight = 2,
    kSampleLeft = 4,
    kSampleLinked = 8,
    kSampleRom = 0x8000,
};

struct Generator {
    uint16_t oper = 0;
    uint16_t amount = 0;  // raw word: signed value, range (lo byte, hi byte) or index
};

struct Modulator {
    uint16_t srcOper = 0;
    uint16_t destOper = 0;
    int16_t amount = 0;
    uint16_t amtSrcOper = 0;
    uint16_t transOper = 0;
};

struct Zone {
    std::vector<Generator> gens;
    std::vector<Modulator> mods;
};

struct Preset {
    std::string name;  // at most 20 characters
    uint16_t program = 0;
    uint16_t bank = 0;
    uint32_t library = 0;
    uint32_t genre = 0;
    uint32_t morphology = 0;
    std::vector<Zone> zones;  // kGenInstrument amounts index SoundFont::instruments
};

struct Instrument {
    std::string name;
    std::vector<Zone> zones;  // kGenSampleId amounts index SoundFont::samples
};

struct Sample {
    std::string name;
    std::vector<int16_t> data;    // the sample's own frames, without the trailing zeros
    std::vector<uint8_t> data24;  // low bytes of 24-bit samples (empty without sm24)
    uint32_t loopStart = 0;       // frames from the sample's first frame
    uint32_t loopEnd = 0;
    uint32_t sampleRate = 44100;
    uint8_t originalPitch = 60;
    int8_t pitchCorrection = 0;
    uint16_t sampleLink = 0;  // index into SoundFont::samples for stereo pairs
    uint16_t sampleType = kSampleMono;
};

// One INFO sub-chunk, kept raw so that unknown ones survive a copy.
struct InfoChunk {
    std::string id;  // four characters
    std::vector<uint8_t> data;
};

struct SoundFont {
    std::vector<InfoChunk> info;
    bool has24Bit = false;  // write an sm24 chunk (every sample then carries data24)
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;
};

// Sets (or adds) a text INFO chunk such as "INAM", zero-terminated and padded to even size.
void SetInfoText(SoundFont& font, const std::string& id, const std::string& text);

// Reads and checks a whole SoundFont; throws BankError on any malformed content.
SoundFont ReadSoundFont(const std::filesystem::path& path);

// Writes the font as a valid SF2 file. The data go to a temporary file beside the target
// that is renamed over it on success, so a failure never leaves a partial file behind.
// Throws BankError when the font cannot be represented or the file cannot be written.
void WriteSoundFont(const std::filesystem::path& path, const SoundFont& font);

}  // namespace bankmaker
