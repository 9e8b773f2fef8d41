/*
 * Computes a SHA-256 digest in one call. sha256() copies the input block by block into a Context
 * and lets compress() mix each 64-byte block into the eight state words; the padded tail goes
 * through the same path. Block order matters, as each block starts from the state the last one
 * left. The state is written out big-endian, and the whole Context is overwritten before
 * returning.
 */
#include "securehash.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>

#include <string.h>

namespace {

constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotate(std::uint32_t value, int bits)
{
    // bits must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value; the calls
    // here use 2 to 25.
    return (value >> bits) | (value << (32 - bits));
}

// Everything that holds input or state derived from it, so that one wipe covers it all.
struct Context {
    std::uint32_t state[8];
    std::uint32_t schedule[64];
    std::uint32_t work[8];
    unsigned char block[64];
};

void compress(Context &c)
{
    for (int i = 0; i < 16; ++i)
        c.schedule[i] = qFromBigEndian<std::uint32_t>(c.block + 4 * i);
    // Stretches the 16 input words to 64, each from four earlier ones: word 16 comes from words 0,
    // 1, 9 and 14.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate(c.schedule[i - 15], 7) ^ rotate(c.schedule[i - 15], 18) ^ (c.schedule[i - 15] >> 3);
        const std::uint32_t s1 = rotate(c.schedule[i - 2], 17) ^ rotate(c.schedule[i - 2], 19) ^ (c.schedule[i - 2] >> 10);
        c.schedule[i] = c.schedule[i - 16] + s0 + c.schedule[i - 7] + s1;
    }
    std::uint32_t *w = c.work;
    std::memcpy(w, c.state, sizeof c.state);
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotate(w[4], 6) ^ rotate(w[4], 11) ^ rotate(w[4], 25);
        const std::uint32_t choice = (w[4] & w[5]) ^ (~w[4] & w[6]);
        const std::uint32_t t1 = w[7] + s1 + choice + RoundConstants[i] + c.schedule[i];
        const std::uint32_t s0 = rotate(w[0], 2) ^ rotate(w[0], 13) ^ rotate(w[0], 22);
        const std::uint32_t majority = (w[0] & w[1]) ^ (w[0] & w[2]) ^ (w[1] & w[2]);
        const std::uint32_t t2 = s0 + majority;
        // Shifted from the last word down, so that each is copied before it is overwritten; t1 and
        // t2 were taken from the old values first.
        w[7] = w[6];
        w[6] = w[5];
        w[5] = w[4];
        w[4] = w[3] + t1;
        w[3] = w[2];
        w[2] = w[1];
        w[1] = w[0];
        w[0] = t1 + t2;
    }
    for (int i = 0; i < 8; ++i)
        c.state[i] += w[i];
}

} // namespace

QByteArray SecureHash::sha256(const char *data, qsizetype size)
{
    Context c = {{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
                 {},
                 {},
                 {}};
    const auto *input = reinterpret_cast<const unsigned char *>(data);
    qsizetype rest = size;
    while (rest >= 64) {
        std::memcpy(c.block, input, 64);
        compress(c);
        input += 64;
        rest -= 64;
    }
    // The tail, the 0x80 mark and the length in bits, in one block or two.
    std::memset(c.block, 0, sizeof c.block);
    std::memcpy(c.block, input, size_t(rest));
    // At most 63 bytes are left here, so the mark fits in the block.
    c.block[rest] = 0x80;
    // The length needs bytes 56 to 63. With 55 bytes left the mark lands on byte 55 and one block
    // is enough; with 56 it lands on byte 56, so the length moves to a second, zeroed block.
    if (rest >= 56) {
        compress(c);
        std::memset(c.block, 0, sizeof c.block);
    }
    qToBigEndian<quint64>(quint64(size) * 8, c.block + 56);
    compress(c);

    QByteArray digest(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i)
        qToBigEndian<std::uint32_t>(c.state[i], digest.data() + 4 * i);
    ::explicit_bzero(&c, sizeof c);
    return digest;
}
