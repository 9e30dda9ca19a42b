// The images the page tool writes for a page (PBM, PGM or PPM maps, and
// JPEG files), read as the tool leaves them: their size from their headers
// before any pixel is decoded, a map cut short told by its length, and a
// JPEG image loaded from its first start marker.
#pragma once

#include <cstdint>
#include <string>

namespace graphics {
class TPicture;
}

namespace converter {

// Loads the JPEG image the tool wrote for a page into the picture (as a
// bitmap), its samples as stored or inverted; true when more images follow
// it (see the definition). Raises the JPEG reader's errors.
bool LoadPageJpeg(const std::string& file, graphics::TPicture& picture, bool samplesInverted);

// The size in pixels that the header of an image the tool wrote gives (a
// PBM, PGM or PPM file, or a JPEG file with up to a few stray bytes before
// its start marker), read without its pixels; false when the header does
// not tell one (no such file or header, a size of 0).
bool PageImageSize(const std::string& file, int& width, int& height);

// Whether a PBM, PGM or PPM file (in its binary form) holds fewer bytes of
// pixels than its header says, and how many fewer into *missing. The tool
// writes every row of a map even where the scan's data is damaged (a stream
// that ends early gives rows of nothing), so a map cut short is one whose
// writing was refused, or a tool that failed without a word.
bool PortableMapCutShort(const std::string& file, uint64_t* missing = nullptr);

}  // namespace converter
