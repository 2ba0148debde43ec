#include "Equalizer.h"

HFX EqHandles[EqBandCount][16] = {};
HFX EqHandles2[EqBandCount][16] = {};
std::uint8_t EqState = 0;
BASS_DX8_PARAMEQ EqParam = {EqCenters[0], EqBandwidth, 0.0f};

void InitEqualizerPair(HSTREAM first, HSTREAM second)
{
    bool secondSet = false;
    for (DWORD i = 0; i < 16; ++i) {
        const DWORD c1 = BASS_MIDI_StreamGetChannel(first, i);
        const DWORD c2 = second != 0 ? BASS_MIDI_StreamGetChannel(second, i) : 0;
        for (int b = 0; b < EqBandCount; ++b)
            EqHandles[b][i] = BASS_ChannelSetFX(c1, BASS_FX_DX8_PARAMEQ, EqPriority);
        if (c2 != 0) {
            secondSet = true;
            for (int b = 0; b < EqBandCount; ++b)
                EqHandles2[b][i] = BASS_ChannelSetFX(c2, BASS_FX_DX8_PARAMEQ, EqPriority);
        }
        EqParam = {EqCenters[0], EqBandwidth, 0.0f};
        for (int b = 0; b < EqBandCount; ++b) {
            EqParam.fCenter = EqCenters[b];
            BASS_FXSetParameters(EqHandles[b][i], &EqParam);
            if (c2 != 0)
                BASS_FXSetParameters(EqHandles2[b][i], &EqParam);
        }
    }
    EqState = secondSet ? 2 : 1;
}

void InitEqualizer(HSTREAM stream) { InitEqualizerPair(stream, 0); }

void SetEqualizerGains(float g0, float g1, float g2, float g3, float g4, float g5)
{
    // Removed handles are not cleared and the library may hand their numbers out again, so
    // they are touched only while the equalizer exists.
    if (EqState == 0)
        return;
    const float gains[EqBandCount] = {g0, g1, g2, g3, g4, g5};
    for (int i = 0; i < 16; ++i) {
        for (int b = 0; b < EqBandCount; ++b) {
            // Without a first set (player mode before a song) the band's own centre is used,
            // so the second set never takes another band's centre.
            if (!BASS_FXGetParameters(EqHandles[b][i], &EqParam))
                EqParam = {EqCenters[b], EqBandwidth, 0.0f};
            EqParam.fGain = gains[b];
            BASS_FXSetParameters(EqHandles[b][i], &EqParam);
            if (EqState == 2)
                BASS_FXSetParameters(EqHandles2[b][i], &EqParam);
        }
    }
}

void FreeEqualizerPair(HSTREAM first, HSTREAM second)
{
    for (DWORD i = 0; i < 16; ++i) {
        const DWORD c1 = BASS_MIDI_StreamGetChannel(first, i);
        const DWORD c2 = second != 0 ? BASS_MIDI_StreamGetChannel(second, i) : 0;
        for (int b = 0; b < EqBandCount; ++b) {
            BASS_ChannelRemoveFX(c1, EqHandles[b][i]);
            if (c2 != 0) {
                BASS_ChannelRemoveFX(c2, EqHandles2[b][i]);
                // An equalizer built in live mode has its first set on the live stream, which
                // is the second stream once the player is on: without this the song loader
                // would leave it in place and add a second one on top of it.
                BASS_ChannelRemoveFX(c2, EqHandles[b][i]);
            }
        }
    }
    EqState = 0;
}

void FreeEqualizer(HSTREAM stream) { FreeEqualizerPair(stream, 0); }
