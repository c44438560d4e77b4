#pragma once
// The EXIF Orientation tag (274) of a photo's primary image. The input is untrusted: damaged,
// truncated or hostile EXIF data yields "no orientation", never a failure, and nothing is read
// outside the given bytes. Pure functions; safe from any thread.
#include <cstdint>
#include <optional>

#include "media/image_format.h"

namespace qv::media {

// The first value of the Orientation tag in IFD0 of a TIFF structure (an EXIF block without its
// "Exif\0\0" prefix), when the tag is there with an unsigned byte, short or long value.
std::optional<std::uint32_t> tiff_orientation(Bytes tiff);

// The EXIF block a file carries: the first "Exif" APP1 segment of a JPEG, or the eXIf chunk of a
// PNG; empty when there is none.
Bytes find_exif(Bytes file);

// The file's orientation, 1 when it has none or it cannot be read. Values outside 1..8 are
// passed on as they are; callers treat them as 1.
std::uint32_t exif_orientation(Bytes file);

}  // namespace qv::media
