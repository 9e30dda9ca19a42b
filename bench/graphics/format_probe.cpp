// Probe for memory.sh: one pixel format change of a bitmap one row high,
// whose peak memory the script reads from the process's maximum resident
// set beside the sizes this prints.
//   graphics_format_probe WIDTH FROM TO      FROM and TO in bits per pixel
//                                            (1, 4, 8, 15, 16, 24, 32)
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/graphics/Graphics.h"

namespace {

bool FormatOf(const char* text, graphics::TPixelFormat& pf) {
  static constexpr struct {
    const char* bits;
    graphics::TPixelFormat pf;
  } kFormats[] = {{"1", graphics::pf1bit},   {"4", graphics::pf4bit},   {"8", graphics::pf8bit},
                  {"15", graphics::pf15bit}, {"16", graphics::pf16bit}, {"24", graphics::pf24bit},
                  {"32", graphics::pf32bit}};
  for (const auto& f : kFormats)
    if (std::strcmp(text, f.bits) == 0) return pf = f.pf, true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  graphics::TPixelFormat from{}, to{};
  if (argc != 4 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), width).ec != std::errc{} ||
      width <= 0 || !FormatOf(argv[2], from) || !FormatOf(argv[3], to)) {
    std::fprintf(stderr, "usage: graphics_format_probe WIDTH FROM TO\n");
    return 2;
  }
  try {
    graphics::TBitmap b;
    b.SetPixelFormat(from);
    b.SetSize(width, 1);
    // Touch every page, as a loaded image would have.
    std::memset(b.ScanLine(0), 0x5A, static_cast<size_t>(b.Stride()));
    const int64_t source = b.Stride();
    b.SetPixelFormat(to);
    std::printf("%lld %lld\n", static_cast<long long>(source), static_cast<long long>(b.Stride()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "graphics_format_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
