// Host DES against OpenSSL's libcrypto and nettle, each doing what one rf_encrypt or
// rf_decrypt call does: a key schedule, then electronic codebook over the data.
#include <benchmark/benchmark.h>
#include <nettle/des.h>

#define OPENSSL_SUPPRESS_DEPRECATED  // the legacy single-DES interface is the one compared
#include <openssl/des.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kovax_qj.h"

namespace {

// Times three DES implementations on the same work, in both directions, over 8 and 8000 bytes. A
// benchmark function builds its input before the timed loop, then in an iteration makes a fresh
// key schedule and runs the whole buffer through it. The input is seeded from its length, so for
// one size the three get identical keys and data and their figures can be set side by side. The
// capture lines at the end bind the direction and the sizes.
struct Input {
    unsigned char key[8];
    std::vector<unsigned char> data, out;
    explicit Input(std::size_t n) : data(n), out(n) {
        std::mt19937 rng(static_cast<unsigned>(n));
        for (auto& k : key) k = static_cast<unsigned char>(rng());
        for (auto& b : data) b = static_cast<unsigned char>(rng());
    }
};

void kovax_qj(benchmark::State& state, bool encrypt) {
    Input in(static_cast<std::size_t>(state.range(0)));
    const auto len = static_cast<int32_t>(in.data.size());
    for (auto _ : state) {
        (encrypt ? rf_encrypt : rf_decrypt)(in.key, in.data.data(), len, in.out.data());
        // Making the output pointer escape and then clobbering memory has the compiler treat the
        // written bytes as observed; without the pair it may drop work whose result nothing reads.
        benchmark::DoNotOptimize(in.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl(benchmark::State& state, bool encrypt) {
    Input in(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        DES_key_schedule ks;
        // Random key bytes rarely have odd parity, which the checked variant demands; this one
        // builds the schedule regardless.
        DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(in.key), &ks);
        // One call takes one 8-byte block, so 8000 bytes make 1000 calls; the length has to stay a
        // multiple of 8.
        for (std::size_t i = 0; i < in.data.size(); i += 8)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in.data.data() + i),
                            reinterpret_cast<DES_cblock*>(in.out.data() + i), &ks,
                            encrypt ? DES_ENCRYPT : DES_DECRYPT);
        benchmark::DoNotOptimize(in.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void nettle(benchmark::State& state, bool encrypt) {
    Input in(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        des_ctx ctx;
        des_set_key(&ctx, in.key);  // 0 for a weak key, which still sets the schedule
        (encrypt ? des_encrypt : des_decrypt)(&ctx, in.data.size(), in.out.data(), in.data.data());
        benchmark::DoNotOptimize(in.out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Names: des/<direction>/<implementation>/<bytes>; the script sets them side by side.
BENCHMARK_CAPTURE(kovax_qj, encrypt, true)->Name("des/encrypt/kovax_qj")->Arg(8)->Arg(8000);
BENCHMARK_CAPTURE(openssl, encrypt, true)->Name("des/encrypt/openssl")->Arg(8)->Arg(8000);
BENCHMARK_CAPTURE(nettle, encrypt, true)->Name("des/encrypt/nettle")->Arg(8)->Arg(8000);
BENCHMARK_CAPTURE(kovax_qj, decrypt, false)->Name("des/decrypt/kovax_qj")->Arg(8)->Arg(8000);
BENCHMARK_CAPTURE(openssl, decrypt, false)->Name("des/decrypt/openssl")->Arg(8)->Arg(8000);
BENCHMARK_CAPTURE(nettle, decrypt, false)->Name("des/decrypt/nettle")->Arg(8)->Arg(8000);
