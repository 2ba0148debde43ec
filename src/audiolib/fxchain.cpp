#include "fxchain.h"

namespace audiolib {

FxChain::FxChain(double sampleRate) : sampleRate_(sampleRate) {}

FxChain::~FxChain() = default;

void FxChain::process(float*, float*, std::size_t) noexcept {}

}  // namespace audiolib
