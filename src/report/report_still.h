// A still frame of a verified video, for the report, drawn without Qt.
//
// The frame is decoded with libavformat and libavcodec and scaled with
// libswscale straight into the thumbnail box; the libraries are opened on the
// first still rather than linked, so no other run loads them. Only a file whose bytes the
// check has confirmed is ever given here, and even so it is handled as
// hostile: only the local file is opened (no other protocol, so no playlist
// or reference inside it can make the demuxer open anything else), a frame
// larger than kMaxSourcePixels is refused before and after decoding, the
// decoder runs on the calling thread alone, and at most kMaxStillPackets
// packets are read before giving up. Any failure is "no still frame", never
// an error of the report.
#pragma once

#include <string>

#include "report/report_thumbnail.h"

namespace sigilmark::report {

// Where the still is taken from: the first frame at or after this time,
// from a keyframe, or the video's first frame when it is shorter.
inline constexpr double kStillAtSeconds = 1.0;
// The most packets (of every stream) read in search of the frame.
inline constexpr int kMaxStillPackets = 600;

// The still of the video at `path`: a thumbnail, or a note saying there is
// none. Neither when the file holds no picture stream at all (audio in an
// MP4 container, with or without cover art): there is then nothing to miss.
ThumbnailResult stillOfVideoFile(const std::string& path);

}  // namespace sigilmark::report
