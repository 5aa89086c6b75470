// Exact integer arithmetic past 64 bits for the drawing files, without
// __int128, which 32-bit targets (i386, armel, armhf) do not have.
#pragma once

#include <cstdint>

namespace genv::wide {

// floor((a * b + c) / d) and its remainder, exactly, for any a, b, c and
// d > 0 whose quotient fits in 64 bits. The product is formed in 32-bit
// halves and divided one bit at a time: what it serves (a line's steps)
// calls it a few dozen times a line, so plain and obviously exact wins.
struct quotient {
    std::uint64_t q, r;
};

inline quotient mul_add_div_portable(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    const std::uint64_t mask = 0xffffffffu;
    const std::uint64_t a0 = a & mask, a1 = a >> 32, b0 = b & mask, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // The middle column: at most three 32-bit carries' worth, no overflow.
    const std::uint64_t mid = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    std::uint64_t lo = (p00 & mask) | (mid << 32);
    std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    lo += c;
    hi += lo < c;
    // Restoring division of hi:lo by d: the remainder stays below d, and
    // the bit shifted out of it on the way is the 65th bit of the next
    // partial remainder.
    std::uint64_t q = 0, r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const std::uint64_t in = bit >= 64 ? (hi >> (bit - 64)) & 1u : (lo >> bit) & 1u;
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | in;
        q <<= 1;
        if (carry || r >= d) {
            r -= d;
            q |= 1u;
        }
    }
    return {q, r};
}

// The same through the compiler's 128-bit type where the target has one;
// the tests hold the two equal.
inline quotient mul_add_div(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
#ifdef __SIZEOF_INT128__
    const unsigned __int128 n = static_cast<unsigned __int128>(a) * b + c;
    return {static_cast<std::uint64_t>(n / d), static_cast<std::uint64_t>(n % d)};
#else
    return mul_add_div_portable(a, b, c, d);
#endif
}

// a - b, held at the ends of the 64-bit range where it would leave it.
// Clamping both ends alike keeps every comparison with a value inside the
// range as it would be with the exact difference.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t d;
    if (!__builtin_sub_overflow(a, b, &d))
        return d;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace genv::wide
