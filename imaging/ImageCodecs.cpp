/*
 * Run-length decoders that unpack Targa, PackBits, PCX, SGI, Dr. Halo CUT, Paintshop Pro and RLA
 * data, plus a Targa encoder. Most decoders wrap the source in a TByteSource and the destination
 * in a TByteSink, read one packet header at a time, write a run or a literal, and return
 * Outcome(in, out). PackBits instead decodes through a TPackbitsStream, whose pending run and
 * literal counts carry over from one Read to the next.
 */
#include "imaging/ImageCodecs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imaging/ImageCodecsPrivate.h"
#include "platform/rtl/CheckedMath.h"

namespace imaging {

using codec::TByteSink;
using codec::TByteSource;

void CodecError(const char* message) {
  throw EImageCodecError(std::string(message));
}

// The base class packs nothing: it returns 0 whatever it is given.
size_t TDecoder::EncodeBlock(std::span<const uint8_t>, std::span<uint8_t>, size_t) {
  return 0;
}

// ---------------------------------------------------------------- Targa

size_t TTargaRLEDecoder::PixelSize() const {
  // A return of 0 marks an unsupported depth, and both DecodeBlock and EncodeBlock test for it
  // before doing any work.
  switch (depth_) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}

// Every packet costs one header and covers at least one pixel: single
// literals between runs of two cost more than long literals do.
size_t TTargaRLEDecoder::MaxEncodedSize(size_t count) const {
  // For example, 3 pixels at depth 24 give 3 × (3 + 1) = 12 bytes.
  return count * (PixelSize() + 1);
}

TDecodeResult TTargaRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  const size_t p = PixelSize();
  if (p == 0) return {};
  TByteSource in(source);
  // The sink is trimmed to whole pixels, so a run never writes part of a pixel: 10 bytes at p = 3
  // become 9.
  TByteSink out(dest.first(dest.size() / p * p));
  while (!out.Full() && !in.AtEnd()) {
    const uint8_t h = in.Byte();
    // The low 7 bits hold the count minus one, so a packet covers 1 to 128 pixels; the high bit
    // picks a run over a literal.
    const size_t n = (h & 127u) + 1;
    if (h & 128u) {
      std::span<const uint8_t> pixel = in.Take(p);
      // A run whose pixel the source end cuts stops decoding with nothing written for it.
      if (pixel.size() < p) break;
      out.Repeat(pixel, n);
    } else {
      // A packet cut by the destination is still consumed whole, so that
      // consumed always ends on a packet boundary.
      std::span<const uint8_t> pixels = in.Take(n * p);
      // If the source ends inside a literal, the trailing partial pixel is dropped.
      out.Copy(pixels.first(pixels.size() / p * p));
    }
  }
  return Outcome(in, out);
}

size_t TTargaRLEDecoder::EncodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t count) {
  const size_t p = PixelSize();
  if (p == 0) return 0;
  // The saturating product keeps a huge count from wrapping around and passing this check.
  if (rtl::SaturatingProduct(count, p) > source.size())
    CodecError("Targa encoder: fewer pixels than the count.");
  auto pixel = [&](size_t i) { return source.subspan(i * p, p); };
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(source.data() + a * p, source.data() + b * p, p) == 0;
  };
  size_t outPos = 0;
  auto put = [&](std::span<const uint8_t> bytes) {
    // The check compares against the space left rather than outPos plus the size, so the sum
    // cannot overflow.
    if (bytes.size() > dest.size() - outPos) CodecError("Targa encoder: the destination is too small.");
    std::memcpy(dest.data() + outPos, bytes.data(), bytes.size());
    outPos += bytes.size();
  };
  size_t i = 0;
  while (i < count) {
    const size_t remaining = count - i;
    size_t literal = 0;
    if (remaining == 1) {
      literal = 1;
    } else {
      // The literal grows until the next two pixels are equal, which starts a run, or until it
      // reaches 128 pixels or the end. For pixels A B C C the loop stops at 2, giving a literal A
      // B; at C the literal is 0, so a run of 2 follows.
      while (literal < remaining && literal < 128 &&
             !(literal + 1 < remaining && same(i + literal, i + literal + 1)))
        ++literal;
    }
    if (literal > 0) {
      const uint8_t header = static_cast<uint8_t>(literal - 1);
      put({&header, 1});
      put(source.subspan(i * p, literal * p));
      i += literal;
      continue;
    }
    size_t run = 1;
    while (run < remaining && run < 128 && same(i, i + run)) ++run;
    // The high bit marks a run, and the low bits hold run − 1, so 128 pixels give 0xFF.
    const uint8_t header = static_cast<uint8_t>((run - 1) | 128u);
    put({&header, 1});
    // Every pixel of the run equals pixel(i), so only one copy of it is stored.
    put(pixel(i + run - 1));
    i += run;
  }
  return outPos;
}

// ---------------------------------------------------------------- PackBits

TDecodeResult TPackbitsRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  // A run or literal cut by either end gives what both allow and stops
  // there.
  TPackbitsStream in;
  in.Start(source);
  const size_t produced = in.Read(dest);
  // This never reports damage: a short output just means the data ran out first.
  return {in.Consumed(), produced, produced == dest.size() ? dsComplete : dsEndOfData};
}

void TPackbitsStream::Start(std::span<const uint8_t> source) {
  source_ = source;
  // runByte_ is left as it was, but it is read only while run_ > 0, and that is set only together
  // with a new run byte.
  at_ = run_ = literal_ = 0;
}

size_t TPackbitsStream::Read(std::span<uint8_t> dest) {
  size_t out = 0;
  while (out < dest.size()) {
    if (run_ > 0) {
      // A run left over from the previous Read is finished before any new header is read.
      const size_t n = std::min(run_, dest.size() - out);
      std::memset(dest.data() + out, runByte_, n);
      out += n;
      run_ -= n;
      continue;
    }
    if (literal_ > 0) {
      const size_t n = std::min({literal_, dest.size() - out, source_.size() - at_});
      // This can happen only when the source is used up, since dest still has room and literal_ >
      // 0 here.
      if (n == 0) break;  // a literal cut by the data's end
      std::memcpy(dest.data() + out, source_.data() + at_, n);
      out += n;
      at_ += n;
      literal_ -= n;
      continue;
    }
    if (at_ >= source_.size()) break;
    // Header c from 0 to 127 starts a literal of c + 1 bytes; −1 to −127 repeats the next byte 1 −
    // c times (−3 gives 4 copies); −128 is skipped.
    const auto c = static_cast<int8_t>(source_[at_++]);
    if (c >= 0) {
      literal_ = static_cast<size_t>(c) + 1;
    } else if (c != -128) {
      // A run header with no run byte after it ends the read, but the header still counts as
      // consumed.
      if (at_ >= source_.size()) break;
      runByte_ = source_[at_++];
      run_ = static_cast<size_t>(1 - c);
    }
  }
  return out;
}

// ---------------------------------------------------------------- PCX

TDecodeResult TPCXRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  TByteSource in(source);
  TByteSink out(dest);
  while (!out.Full() && !in.AtEnd()) {
    const uint8_t b = in.Byte();
    // Bytes below 192 are single pixels; from 192 up, the low 6 bits give how many times the next
    // byte repeats.
    if (b < 192) {
      out.Fill(b, 1);
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), b & 63u);
    }
  }
  return Outcome(in, out);
}

// ---------------------------------------------------------------- SGI

TDecodeResult TSGIRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  // Any bits-per-sample value other than 16 is read as 1-byte samples.
  const size_t sampleSize = bitsPerSample_ == 16 ? 2 : 1;
  TByteSource in(source);
  TByteSink out(dest.first(dest.size() / sampleSize * sampleSize));
  // The row ends at its marker; a stream that goes on past a full
  // destination is read to the marker but writes nothing more.
  while (in.Left() >= sampleSize) {
    unsigned control = in.Byte();
    // A 16-bit control word is read high byte first; the count and the flag come from its low
    // byte.
    if (sampleSize == 2) control = (control << 8) | in.Byte();
    const size_t n = control & 127u;
    // A count of zero is the row's end marker.
    if (n == 0) break;
    // With the high bit set, n samples are copied; with it clear, one sample is repeated n times.
    if (control & 128u) {
      std::span<const uint8_t> samples = in.Take(n * sampleSize);
      out.Copy(samples.first(samples.size() / sampleSize * sampleSize));
    } else {
      std::span<const uint8_t> sample = in.Take(sampleSize);
      if (sample.size() < sampleSize) break;
      out.Repeat(sample, n);
    }
  }
  return Outcome(in, out);
}

// ---------------------------------------------------------------- Dr. Halo CUT

TDecodeResult TCUTRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  TByteSource in(source);
  TByteSink out(dest);
  in.Skip(2);  // the line's byte count: the terminating zero is the real end
  while (!in.AtEnd()) {
    const uint8_t c = in.Byte();
    if (c == 0) break;
    // The low 7 bits give the count; with the high bit set, the next byte is repeated, otherwise n
    // bytes are copied. The loop does not stop at a full destination, so it always reads on to the
    // terminating zero.
    const size_t n = c & 127u;
    if (c & 128u) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), n);
    } else {
      out.Copy(in.Take(n));
    }
  }
  return Outcome(in, out);
}

// ---------------------------------------------------------------- Paintshop Pro

TDecodeResult TPSPRLEDecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  TByteSource in(source);
  TByteSink out(dest);
  while (!out.Full() && !in.AtEnd()) {
    const uint8_t c = in.Byte();
    // A byte of 128 or more repeats the next byte c − 128 times, so 0 to 127 copies; a lower byte
    // copies c bytes literally.
    if (c >= 128) {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), c - 128u);
    } else {
      out.Copy(in.Take(c));
    }
  }
  return Outcome(in, out);
}

// ---------------------------------------------------------------- RLA

TDecodeResult TRLADecoder::DecodeBlock(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  TByteSource in(source);
  TByteSink out(dest);
  while (!out.Full() && !in.AtEnd()) {
    const auto c = static_cast<int8_t>(in.Byte());
    // A negative count copies −c bytes, 1 to 128; a count of zero or more repeats the next byte c
    // + 1 times.
    if (c < 0) {
      out.Copy(in.Take(static_cast<size_t>(-c)));
    } else {
      if (in.AtEnd()) break;
      out.Fill(in.Byte(), static_cast<size_t>(c) + 1);
    }
  }
  return Outcome(in, out);
}

}  // namespace imaging
