#pragma once

#include <atomic>

// The processor's instruction sets that the engines' kernels have forms for,
// and which form a group of kernels runs. Every vector form takes the same
// steps on the same values as its plain form, so the choice changes the
// speed and never a sample; tests force each form in turn.

// True when this processor runs AVX2 code (always false off x86-64).
inline bool LumCpu_HaveAvx2() {
#if defined(__x86_64__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

// One group's choice, shared by all threads: until a test forces a form,
// the widest this processor has. Relaxed atomics: a thread that reads the
// old choice once more still computes the same samples.
class LumKernelChoice {
public:
    bool avx2() const {
        int k = choice_.load(std::memory_order_relaxed);
        if (k < 0) {
            k = LumCpu_HaveAvx2() ? 1 : 0;
            choice_.store(k, std::memory_order_relaxed);
        }
        return k == 1;
    }
    // False, and no change, when AVX2 is asked for and the processor lacks it.
    bool select(bool avx2) {
        if (avx2 && !LumCpu_HaveAvx2()) return false;
        choice_.store(avx2 ? 1 : 0, std::memory_order_relaxed);
        return true;
    }

private:
    mutable std::atomic<int> choice_{-1};  // -1 until first asked
};
