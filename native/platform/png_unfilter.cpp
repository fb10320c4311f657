/*
 * Reverses the PNG row filters in place, turning stored differences back into sample bytes. The
 * entry point sends Sub, Average and Paeth rows with pixels of 3, 4, 6 or 8 bytes to an SSE2 loop
 * on x86-64, and the rest to a scalar loop that must give the same bytes. Rows have to be handled
 * top to bottom, since each one is rebuilt from the finished row above it.
 */
#include "platform/png_unfilter.hpp"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace snipdock::platform {

namespace {

// Picks whichever of left, above and upper-left lies nearest to a + b - c, with ties going to a,
// then b. For a=10, b=20, c=12 the distances are 8, 2 and 6, so b is returned.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int pa = std::abs(int{b} - c);
    const int pb = std::abs(int{a} - c);
    const int pc = std::abs(int{a} + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool unfilter_scalar(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            if (prev) {
                for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            }
            return true;
        case 3:
            // With no row above, the missing bytes count as zero, so only half of the left byte is
            // added.
            if (!prev) {
                for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - bpp] >> 1));
                return true;
            }
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i) {
                // The sum is taken as int, so it keeps its ninth bit: 200 and 100 average to 150.
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
            }
            return true;
        case 4:
            // With b and c both zero the predictor always picks a, which makes this the Sub
            // filter.
            if (!prev) {
                for (std::size_t i = bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
                return true;
            }
            // The first pixel has no left neighbour; with a and c zero the predictor comes down to
            // the byte above.
            for (std::size_t i = 0; i < bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            for (std::size_t i = bpp; i < n; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
            }
            return true;
        default:
            return false;
    }
}

#if defined(__SSE2__) && defined(__x86_64__)
// Sub, Average and Paeth chain every pixel to the one on its left, which keeps
// a compiler from vectorising them; a whole pixel at a time in 16-bit lanes
// they cost a few instructions a pixel instead of a dozen a byte (a 4K 16-bit
// screenshot has 50 to 66 MB of them).

// Exactly BPP bytes in and out: the row's end is never read past.
template <std::size_t BPP>
__m128i load_pixel(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, BPP);
    return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <std::size_t BPP>
void store_pixel(std::uint8_t* p, __m128i lanes) {
    // The pack saturates instead of wrapping, so lanes must already be in 0..255; low_byte sees to
    // that before each store.
    const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
    std::memcpy(p, &v, BPP);
}

inline __m128i low_byte(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0xff)); }

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// n must be a multiple of BPP, or the last step would run past the row; unfilter_png_row checks
// this first.
template <std::size_t BPP>
void unfilter_vector(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    __m128i a = _mm_setzero_si128();  // the unfiltered pixel to the left
    __m128i c = _mm_setzero_si128();  // the one above that
    for (std::size_t i = 0; i < n; i += BPP) {
        const __m128i x = load_pixel<BPP>(row + i);
        __m128i out;
        if (type == 1) {
            out = low_byte(_mm_add_epi16(x, a));
        } else if (type == 3) {
            const __m128i b = prev ? load_pixel<BPP>(prev + i) : _mm_setzero_si128();
            out = low_byte(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)));
        } else {
            const __m128i b = prev ? load_pixel<BPP>(prev + i) : _mm_setzero_si128();
            const __m128i bc = _mm_sub_epi16(b, c);
            const __m128i ac = _mm_sub_epi16(a, c);
            const __m128i pa = abs16(bc);
            const __m128i pb = abs16(ac);
            const __m128i pc = abs16(_mm_add_epi16(bc, ac));
            // The exact opposite of the scalar test pa <= pb && pa <= pc, so ties still fall to a.
            const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
            const __m128i predicted = select(not_a, select(_mm_cmpgt_epi16(pb, pc), c, b), a);
            out = low_byte(_mm_add_epi16(x, predicted));
            // This pixel's upper neighbour is the next pixel's upper-left one.
            c = b;
        }
        store_pixel<BPP>(row + i, out);
        a = out;
    }
}

bool unfilter_fast(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
    switch (bpp) {
        case 3: unfilter_vector<3>(type, row, prev, n); return true;
        case 4: unfilter_vector<4>(type, row, prev, n); return true;
        case 6: unfilter_vector<6>(type, row, prev, n); return true;
        case 8: unfilter_vector<8>(type, row, prev, n); return true;
        // Other pixel sizes have no instance here and go back to the scalar loop.
        default: return false;
    }
}
#endif

}  // namespace

bool unfilter_png_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
#if defined(__SSE2__) && defined(__x86_64__)
    // Whole pixels only: a row is always a whole number of them.
    if ((type == 1 || type == 3 || type == 4) && n % bpp == 0 && unfilter_fast(type, row, prev, n, bpp)) return true;
#endif
    return unfilter_scalar(type, row, prev, n, bpp);
}

}  // namespace snipdock::platform
