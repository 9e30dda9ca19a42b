/*
 * Holds the PDF library's text and unit helpers: literal-string escaping and unescaping,
 * name-token encoding and decoding, hex and octal text conversions, colour and unit conversions,
 * text measurement on the screen canvas, substring helpers that count wide characters, and a plain
 * buffer search. The screen resolution is module state: ScreenPixelsPerInch and PixelsPerPoint are
 * set together at load and by SetScreenPixelsPerInch, and PixelsToPoints and PointsToPixels read
 * them. The two unescapers share one walk, Unescape, and differ only in their byte sink and in
 * whether \b and \f are escapes. The two hex decoders likewise share HexPairs.
 */
#include "pdf/kvConsts.h"

#include <algorithm>
#include <cstring>

#include "platform/graphics/Graphics.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/SysUtils.h"

namespace pdf {

int ScreenPixelsPerInch = graphics::ScreenPixelsPerInch();
// There are 72 points to the inch, so at 96 pixels per inch a point is 1.3333 pixels.
double PixelsPerPoint = graphics::ScreenPixelsPerInch() / 72.0;

void SetScreenPixelsPerInch(int ppi) {
  // A zero or negative value falls back to the platform's figure, so PixelsToPoints never divides
  // by it.
  if (ppi <= 0) ppi = graphics::ScreenPixelsPerInch();
  ScreenPixelsPerInch = ppi;
  PixelsPerPoint = ppi / 72.0;
}

namespace {

// Gives 0..15 for a digit of either case and -1 otherwise; callers test for the -1.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsOctal(unsigned char c) {
  return c >= '0' && c <= '7';
}

// Only ASCII letters and digits count, so an underscore or a byte above 127 ends a word in
// SearchBuffer's whole-word test.
bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The shared walk of both unescapers; put(byte) returns false to stop.
template <typename Put>
void Unescape(const std::string& s, bool letterEscapes, Put put) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lone backslash as the last byte is put as text.
    if (c != '\\' || i + 1 >= n) {
      if (!put(c)) return;
      ++i;
      continue;
    }
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    int out = -1;
    switch (d) {
      case '(':
        out = '(';
        break;
      case ')':
        out = ')';
        break;
      case '\\':
        out = '\\';
        break;
      case 'n':
        out = '\n';
        break;
      case 'r':
        out = '\r';
        break;
      case 't':
        out = '\t';
        break;
      case 'b':
        // In the buffer form (letterEscapes false), \b and \f are not escapes: b and f are not
        // octal, so the backslash is kept and the letter is read as text on the next round.
        out = letterEscapes ? 8 : -1;
        break;
      case 'f':
        out = letterEscapes ? 12 : -1;
        break;
      default:
        break;
    }
    if (out >= 0) {
      if (!put(static_cast<unsigned char>(out))) return;
      i += 2;
    } else if (IsOctal(d)) {
      size_t j = i + 1;
      unsigned v = 0;
      while (j < n && j < i + 4 && IsOctal(static_cast<unsigned char>(s[j]))) v = v * 8 + (s[j++] - '0');
      if (!put(static_cast<unsigned char>(v & 0xFF))) return;
      i = j;
    } else {
      // Not an escape: the backslash stays and the next byte is read as text.
      if (!put('\\')) return;
      // Only the backslash is consumed; the following byte is then read on the next round, as text
      // or as the start of another escape.
      ++i;
    }
  }
}

}  // namespace

// Escapes exactly the bytes that Unescape reads back with letterEscapes on, so
// UnescapePDFString(EscapePDFString(s)) gives s again. Every other byte, including NUL and bytes
// above 127, goes out unchanged.
std::string EscapePDFString(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (unsigned char c : s) {
    switch (c) {
      case 8:
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(static_cast<char>(c));
        break;
    }
  }
  return out;
}

std::string UnescapePDFString(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  Unescape(s, true, [&](unsigned char c) {
    out.push_back(static_cast<char>(c));
    return true;
  });
  return out;
}

size_t UnescapePDFStringToBuffer(const std::string& s, uint8_t* buffer, size_t size) {
  size_t written = 0;
  // Once size bytes are written the sink refuses, which ends the walk; the rest of s is not read,
  // and the return value is the count written.
  if (!buffer || size == 0) return 0;
  Unescape(s, false, [&](unsigned char c) {
    if (written >= size) return false;
    buffer[written++] = c;
    return true;
  });
  return written;
}

namespace {
// Bytes a name token can hold as they are: printable, and neither a
// delimiter nor the escape's own "#".
bool IsRegularNameByte(unsigned char c) {
  // The range test comes first, so a NUL, which strchr would match against the set's terminator,
  // never reaches strchr.
  return c >= 33 && c <= 126 && !std::strchr("()<>[]{}/%#", c);
}
}  // namespace

std::string PDFNameToken(const std::string& bytes) {
  std::string out = "/";
  out.reserve(bytes.size() + 1);
  for (unsigned char c : bytes) {
    if (IsRegularNameByte(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c != 0) {
      // A name cannot hold a NUL byte, not even as "#00" (readers refuse
      // the token): a face name holding one loses it.
      char hex[2];
      // Any other byte becomes "#" and two uppercase hex digits: a space (0x20) gives "#20".
      HexEncodeBytes(&c, hex, 1);
      out += '#';
      out.append(hex, 2);
    }
  }
  return out;
}

// Every token PDFNameToken makes passes. Lowercase hex digits are accepted too.
bool IsPDFNameToken(const std::string& token) {
  if (token.empty() || token[0] != '/') return false;
  for (size_t i = 1; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (IsRegularNameByte(c)) continue;
    // A "#" needs two more bytes after it, so "/A#2" fails. "#00" is refused on the same ground as
    // the NUL rule in PDFNameToken.
    if (c != '#' || i + 2 >= token.size()) return false;
    const int high = HexDigit(static_cast<unsigned char>(token[i + 1]));
    const int low = HexDigit(static_cast<unsigned char>(token[i + 2]));
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    i += 2;
  }
  return true;
}

std::string PDFNameBytes(const std::string& token) {
  std::string out;
  out.reserve(token.size());
  // The leading "/" is optional. Nothing is validated: a "#" without two hex digits after it is
  // kept as it stands, so "/A#G1" gives "A#G1".
  for (size_t i = !token.empty() && token[0] == '/' ? 1 : 0; i < token.size(); ++i) {
    const int high =
        token[i] == '#' && i + 2 < token.size() ? HexDigit(static_cast<unsigned char>(token[i + 1])) : -1;
    const int low = high >= 0 ? HexDigit(static_cast<unsigned char>(token[i + 2])) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

// dest must have room for 2 * count chars; no terminator is written.
void HexEncodeBytes(const uint8_t* source, char* dest, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    dest[2 * i] = kDigits[source[i] >> 4];
    dest[2 * i + 1] = kDigits[source[i] & 15];
  }
}

std::string StrToHexText(const std::string& s) {
  // The string is created at its full length so that HexEncodeBytes can write into it; the fill
  // character is then overwritten.
  std::string out(s.size() * 2, '0');
  HexEncodeBytes(reinterpret_cast<const uint8_t*>(s.data()), out.data(), s.size());
  return out;
}

bool IsHexText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return HexDigit(static_cast<unsigned char>(c)) >= 0; });
}

uint8_t HexTextToByte(const std::string& s, bool& failed) {
  // Empty text or any non-hex char sets failed. Longer text keeps only the low byte: "1FF" runs
  // 0x1, 0x1F, 0x1FF and is masked to 0xFF.
  failed = s.empty() || !IsHexText(s);
  if (failed) return 0;
  unsigned v = 0;
  for (char c : s) v = (v * 16 + static_cast<unsigned>(HexDigit(static_cast<unsigned char>(c)))) & 0xFF;
  return static_cast<uint8_t>(v);
}

namespace {
template <typename Put>
void HexPairs(const std::string& s, Put put) {
  int high = -1;
  for (unsigned char c : s) {
    int v = HexDigit(c);
    // Non-hex bytes such as spaces are skipped, so "4 1 4" gives 0x41 and then 0x40.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      put(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // PDF completes an odd final digit with 0.
  if (high >= 0) put(static_cast<uint8_t>(high * 16));
}
}  // namespace

std::string HexTextToString(const std::string& s) {
  std::string out;
  out.reserve(s.size() / 2 + 1);
  HexPairs(s, [&](uint8_t b) { out.push_back(static_cast<char>(b)); });
  return out;
}

std::vector<uint8_t> HexTextToBytes(const std::string& s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() / 2 + 1);
  HexPairs(s, [&](uint8_t b) { out.push_back(b); });
  return out;
}

bool IsOctalText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsOctal(static_cast<unsigned char>(c)); });
}

uint8_t OctalTextToByte(const std::string& s) {
  // There is no failure flag: empty or non-octal text gives 0, the same as "0". Too large a value
  // wraps: "400" is 256, masked to 0.
  if (s.empty() || !IsOctalText(s)) return 0;
  unsigned v = 0;
  for (char c : s) v = (v * 8 + static_cast<unsigned>(c - '0')) & 0xFF;
  return static_cast<uint8_t>(v);
}

std::string HexByteToUnitText(const std::string& twoDigits) {
  bool failed = false;
  uint8_t v = HexTextToByte(twoDigits, failed);
  // rtl::Format never consults the locale: the separator is always ".".
  return rtl::Format("%1.4f", {failed ? 0.0 : v / 255.0});
}

std::string ColorToPDFRGB(int32_t color) {
  // System colours (negative values) name a colour of the desktop theme,
  // which this platform does not have: they come out black.
  uint32_t rgb = color < 0 ? 0 : static_cast<uint32_t>(color) & 0xFFFFFF;
  char hex[9];
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Writes the eight hex digits most significant first; after the mask the top pair is always
  // "00".
  for (int i = 0; i < 8; ++i) hex[i] = kDigits[(rgb >> (28 - 4 * i)) & 15];
  hex[8] = 0;
  // 0x00BBGGRR: red is the last pair, blue the second.
  std::string h(hex);
  // For example, 0x0000FF gives "000000FF", read as the pairs "FF", "00", "00", which becomes
  // "1.0000 0.0000 0.0000" (pure red).
  return HexByteToUnitText(h.substr(6, 2)) + " " + HexByteToUnitText(h.substr(4, 2)) + " " +
         HexByteToUnitText(h.substr(2, 2));
}

double PixelsToPoints(double x) {
  // At 96 pixels per inch, 96 pixels are 72 points.
  return x / ScreenPixelsPerInch * 72;
}
double PointsToPixels(double x) {
  return x * PixelsPerPoint;
}
double DegreesToRadians(double x) {
  return x * 3.14159265358979323846 / 180;
}

void MeasureText(const std::string& text, const graphics::TFont& font, int32_t& width, int32_t& height) {
  MeasureText(rtl::MultiByteToWide(text), font, width, height);
}

void MeasureText(const std::u16string& text, const graphics::TFont& font, int32_t& width, int32_t& height) {
  graphics::TCanvas& screen = graphics::ScreenCanvas();
  // The shared screen canvas's font is copied before it is swapped, and it is restored after
  // measuring so that other users of the canvas see no change.
  graphics::TFont previous;
  previous.Assign(screen.Font());
  screen.SetFont(font);
  graphics::TSize extent;
  try {
    extent = screen.TextExtent(text);
  } catch (const rtl::Exception&) {
    // A machine without a single font: nothing to measure with.
  }
  screen.SetFont(previous);
  // If TextExtent threw, extent stays as constructed.
  width = extent.cx;
  height = extent.cy;
}

std::string LeftChars(const std::string& s, int n) {
  if (n <= 0) return {};
  // n counts UTF-16 units of the wide form, not bytes, so a multibyte character is never cut in
  // half.
  std::u16string w = rtl::MultiByteToWide(s);
  return rtl::WideToMultiByte(w.substr(0, static_cast<size_t>(n)));
}

std::string RightChars(const std::string& s, int n) {
  if (n <= 0) return {};
  std::u16string w = rtl::MultiByteToWide(s);
  size_t k = std::min(w.size(), static_cast<size_t>(n));
  return rtl::WideToMultiByte(w.substr(w.size() - k));
}

std::string MidChars(const std::string& s, int start, int count) {
  if (count <= 0) return {};
  std::u16string w = rtl::MultiByteToWide(s);
  // start is 1-based; values below 1 count as 1, and a start past the end gives empty text.
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  if (from >= w.size()) return {};
  return rtl::WideToMultiByte(w.substr(from, static_cast<size_t>(count)));
}

int FindFrom(const std::string& sub, const std::string& s, int start) {
  if (start < 1) start = 1;
  // Positions are 1-based: FindFrom("b", "abc", 1) returns 2, and 0 means not found. A start of
  // s.size() + 1 is allowed and searches the empty tail.
  if (sub.empty() || static_cast<size_t>(start - 1) > s.size()) return 0;
  size_t p = s.find(sub, static_cast<size_t>(start - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p + 1);
}

bool ContainsTextNoCase(const std::string& text, const std::string& sub) {
  return rtl::AnsiUpperCase(text).find(rtl::AnsiUpperCase(sub)) != std::string::npos;
}

std::string ReplaceAllNoCase(const std::string& s, const std::string& oldText, const std::string& newText) {
  if (oldText.empty()) return s;
  // Upper-casing maps letters byte for byte, so positions in the upper-cased
  // copy are positions in s.
  const std::string us = rtl::AnsiUpperCase(s);
  const std::string uo = rtl::AnsiUpperCase(oldText);
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t p = us.find(uo, from);
    if (p == std::string::npos) break;
    out.append(s, from, p - from);
    out += newText;
    // Matches do not overlap: replacing "aa" in "aaa" makes one replacement.
    from = p + oldText.size();
  }
  out.append(s, from, std::string::npos);
  return out;
}

bool TryParseInt(const std::string& s, int32_t& v) {
  // Blanks may lead, as the settings' texts are typed; nothing may follow.
  return rtl::TryParseDecimal(s, v, rtl::lbSkipped);
}

// Returns the byte offset of a match, or -1. A downward search starts just after the selection; an
// upward one finds the last match that ends at or before selStart. For "abcabc" with text "abc"
// and selStart 3, down finds 3 and up finds 0.
int64_t SearchBuffer(const char* buffer, size_t length, size_t selStart, size_t selLength,
                     const std::string& text, bool down, bool wholeWord) {
  const size_t m = text.size();
  if (!buffer || m == 0 || m > length) return -1;
  auto matchesAt = [&](size_t p) {
    if (std::memcmp(buffer + p, text.data(), m) != 0) return false;
    if (!wholeWord) return true;
    if (p > 0 && IsWordByte(static_cast<unsigned char>(buffer[p - 1]))) return false;
    if (p + m < length && IsWordByte(static_cast<unsigned char>(buffer[p + m]))) return false;
    return true;
  };
  if (down) {
    size_t from = selStart > length ? length : selStart;
    // Comparing against length - from rather than adding first keeps from + selLength from
    // overflowing.
    from = selLength > length - from ? length : from + selLength;
    for (size_t p = from; p + m <= length; ++p)
      if (matchesAt(p)) return static_cast<int64_t>(p);
  } else {
    size_t start = std::min(selStart, length);
    // No match fits before start.
    if (start < m) return -1;
    size_t p = start - m;
    for (;;) {
      if (matchesAt(p)) return static_cast<int64_t>(p);
      if (p == 0) break;
      --p;
    }
  }
  return -1;
}

}  // namespace pdf
