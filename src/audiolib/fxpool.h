#pragma once
// Effects made ahead of time, for each sample rate that effect chains use: a chain changed
// on a real-time thread (a sync on the mixer thread placing the effects of a program
// change) takes a finished effect here instead of building one. The control thread
// (housekeeping.h) refills the pools.

#include <cstddef>
#include <memory>

#include "audiolib.h"

namespace audiolib {

class Effect;

class EffectPool {
public:
    // Effects of each type kept ready per sample rate in use: enough for every channel
    // of a stream to take two effects of one type before the pool is refilled.
    static constexpr std::size_t kReady = 48;

    // A chain at this rate was made: its pool is filled now. False when more rates are in
    // use than pools are kept (the chain then builds its effects). Control threads only.
    static bool AddUser(double sampleRate);
    // A chain that AddUser accepted is destroyed. Control threads only.
    static void RemoveUser(double sampleRate);

    // A new effect of the type with its default parameters (null for an unknown type):
    // one from the pool when it holds one, else one built now. Any thread.
    static std::shared_ptr<Effect> Take(DWORD type, double sampleRate);

    // Tops every pool of a rate in use up to kReady and drops the pools of rates no
    // longer used. Control threads only.
    static void Refill();

    // Effects built on a real-time thread because the pool was empty (since the start).
    static std::size_t Misses();
};

}  // namespace audiolib
