// The vector rows, with AVX2 where the processor has it: 32 pixels a step,
// each term in 16-bit lanes exactly as the plain rows compute it.
#include <immintrin.h>

#include "yuv_to_rgb.h"

namespace wp {
namespace {

#define WP_AVX2 __attribute__((target("avx2")))

struct Coefficients {
  __m256i yOffset, yk, yf, rvk, rvf, guf, gvf, buk, buf, round, chromaOffset;
};

WP_AVX2 inline __m256i Term(__m256i a, __m256i k, __m256i f) {
  return _mm256_adds_epi16(_mm256_mullo_epi16(a, k), _mm256_mulhrs_epi16(a, f));
}

// 8 chroma samples, each twice: 16 lanes for 16 pixels.
WP_AVX2 inline __m256i Twice(__m128i samples16) {
  const __m256i wide = _mm256_cvtepu16_epi32(samples16);
  return _mm256_or_si256(wide, _mm256_slli_epi32(wide, 16));
}

// Chroma for 16 pixels from column `c` of the chroma row.
WP_AVX2 inline void Chroma(const YuvRow& row, int c, __m256i* u, __m256i* v) {
  if (row.uvStep == 1) {
    *u = Twice(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.u + c))));
    *v = Twice(_mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.v + c))));
    return;
  }
  // Interleaved: one load of 8 pairs from whichever comes first.
  const bool uFirst = row.u < row.v;
  const __m128i pairs =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>((uFirst ? row.u : row.v) + 2 * c));
  const __m128i first = _mm_and_si128(pairs, _mm_set1_epi16(0x00ff));
  const __m128i second = _mm_srli_epi16(pairs, 8);
  *u = Twice(uFirst ? first : second);
  *v = Twice(uFirst ? second : first);
}

// R, G and B of 16 pixels, in 16-bit lanes, not yet narrowed.
WP_AVX2 inline void Pixels16(__m256i y, __m256i u, __m256i v, const Coefficients& k, __m256i* r,
                             __m256i* g, __m256i* b) {
  const __m256i ay = _mm256_slli_epi16(_mm256_sub_epi16(y, k.yOffset), 6);
  const __m256i au = _mm256_slli_epi16(_mm256_sub_epi16(u, k.chromaOffset), 6);
  const __m256i av = _mm256_slli_epi16(_mm256_sub_epi16(v, k.chromaOffset), 6);
  const __m256i ty = Term(ay, k.yk, k.yf);
  *r = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(ty, Term(av, k.rvk, k.rvf)), k.round), 6);
  const __m256i gy = _mm256_subs_epi16(_mm256_subs_epi16(ty, _mm256_mulhrs_epi16(au, k.guf)),
                                       _mm256_mulhrs_epi16(av, k.gvf));
  *g = _mm256_srai_epi16(_mm256_adds_epi16(gy, k.round), 6);
  *b = _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(ty, Term(au, k.buk, k.buf)), k.round), 6);
}

// What goes at byte `P` of a pixel.
template <int P, int R, int G, int B>
WP_AVX2 inline __m256i At(__m256i r, __m256i g, __m256i b, __m256i opaque) {
  if constexpr (P == R) return r;
  if constexpr (P == G) return g;
  if constexpr (P == B) return b;
  return opaque;
}

// R, G and B at byte R, G and B of each pixel, the fourth byte opaque.
template <int R, int G, int B>
WP_AVX2 int Rows(const YuvRow& row, const YuvToRgbMatrix& m) {
  Coefficients k;
  k.yOffset = _mm256_set1_epi16(m.yOffset);
  k.yk = _mm256_set1_epi16(m.yk);
  k.yf = _mm256_set1_epi16(m.yf);
  k.rvk = _mm256_set1_epi16(m.rvk);
  k.rvf = _mm256_set1_epi16(m.rvf);
  k.guf = _mm256_set1_epi16(m.guf);
  k.gvf = _mm256_set1_epi16(m.gvf);
  k.buk = _mm256_set1_epi16(m.buk);
  k.buf = _mm256_set1_epi16(m.buf);
  k.round = _mm256_set1_epi16(32);
  k.chromaOffset = _mm256_set1_epi16(128);
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xff));
  constexpr int X = 6 - R - G - B;

  // Locals: the stores below cannot then be taken to change the row.
  const uint8_t* const y = row.y;
  uint8_t* const out = row.out;
  const int width = row.width;
  // Whole rows of the window's image are not read again here: written
  // past the cache where the row is aligned for it.
  const bool stream = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m256i y1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16)));
    __m256i u0, v0, u1, v1;
    Chroma(row, x / 2, &u0, &v0);
    Chroma(row, x / 2 + 8, &u1, &v1);
    __m256i r0, g0, b0, r1, g1, b1;
    Pixels16(y0, u0, v0, k, &r0, &g0, &b0);
    Pixels16(y1, u1, v1, k, &r1, &g1, &b1);

    // Narrowed, each lane holds pixels 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i r = _mm256_packus_epi16(r0, r1);
    const __m256i g = _mm256_packus_epi16(g0, g1);
    const __m256i b = _mm256_packus_epi16(b0, b1);
    static_assert(X >= 0 && X <= 3, "four distinct bytes");
    const __m256i byte0 = At<0, R, G, B>(r, g, b, opaque);
    const __m256i byte1 = At<1, R, G, B>(r, g, b, opaque);
    const __m256i byte2 = At<2, R, G, B>(r, g, b, opaque);
    const __m256i byte3 = At<3, R, G, B>(r, g, b, opaque);
    const __m256i lo01 = _mm256_unpacklo_epi8(byte0, byte1);
    const __m256i hi01 = _mm256_unpackhi_epi8(byte0, byte1);
    const __m256i lo23 = _mm256_unpacklo_epi8(byte2, byte3);
    const __m256i hi23 = _mm256_unpackhi_epi8(byte2, byte3);
    const __m256i p0 = _mm256_unpacklo_epi16(lo01, lo23);  // pixels 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(lo01, lo23);  // 4-7 | 12-15
    const __m256i p2 = _mm256_unpacklo_epi16(hi01, hi23);  // 16-19 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(hi01, hi23);  // 20-23 | 28-31
    const __m256i pixels[4] = {
        _mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31),
        _mm256_permute2x128_si256(p2, p3, 0x20), _mm256_permute2x128_si256(p2, p3, 0x31)};
    auto* to = reinterpret_cast<__m256i*>(out + 4 * x);
    if (stream) {
      for (int i = 0; i < 4; ++i) _mm256_stream_si256(to + i, pixels[i]);
    } else {
      for (int i = 0; i < 4; ++i) _mm256_storeu_si256(to + i, pixels[i]);
    }
  }
  if (stream) _mm_sfence();  // the plain tail, and the server, see them in order
  return x;
}

}  // namespace

bool HaveRowSimd() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return have;
}

int ConvertRowSimd(const YuvRow& row, const YuvToRgbMatrix& m, const RgbLayout& layout) {
  if (!HaveRowSimd()) return 0;
  // The byte orders of 32-bit RGB visuals and formats; any other is left
  // to the plain rows.
  const int order = layout.r * 100 + layout.g * 10 + layout.b;
  switch (order) {
    case 210: return Rows<2, 1, 0>(row, m);  // BGRx, BGRA
    case 12: return Rows<0, 1, 2>(row, m);   // RGBx, RGBA
    case 123: return Rows<1, 2, 3>(row, m);  // xRGB, ARGB
    case 321: return Rows<3, 2, 1>(row, m);  // xBGR, ABGR
    default: return 0;
  }
}

}  // namespace wp
