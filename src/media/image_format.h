#pragma once
// Recognising JPEG and PNG files by their content and walking their metadata blocks. Every reader
// here takes untrusted bytes: each length is checked against what is there, and a walk stops
// quietly at the first thing it cannot read. Pure functions; safe from any thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace qv::media {

using Bytes = std::span<const std::uint8_t>;

enum class ImageFormat { Unknown, Jpeg, Png };

ImageFormat sniff_image_format(Bytes bytes);

// Visits the marker segments of a JPEG that come before its image data, in file order, with the
// marker code and the segment's payload (after the length field). The walk ends after the first
// start-of-scan segment, at end-of-image, when `visit` returns false, or at a malformed segment.
void walk_jpeg_segments(Bytes jpeg, const std::function<bool(std::uint8_t marker, Bytes payload)>& visit);

// Visits the chunks of a PNG after its signature with their four-letter type and data, in file
// order. The walk ends after IEND, when `visit` returns false, or at a chunk that does not fit.
// CRCs are not checked: this is for metadata, the decoder checks the image.
void walk_png_chunks(Bytes png, const std::function<bool(std::string_view type, Bytes data)>& visit);

// True when the JPEG is coded in more than one scan, as libjpeg decides it before decoding: a
// progressive frame, or a sequential one whose first scan leaves out some of its components. Its
// decoder keeps every DCT coefficient of the image in memory until the last scan is read.
bool jpeg_has_multiple_scans(Bytes jpeg);

}  // namespace qv::media
