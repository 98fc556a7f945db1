#include "report/report_still.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "domain/export/libav_api.h"

namespace sigilmark::report {

namespace {

// Called only once stillOfVideoFile has found the libraries.
const package::AvApi& av() {
  return *package::avDecodeApi();
}

struct InputCloser {
  void operator()(AVFormatContext* context) const { av().closeInput(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { av().freeCodec(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av().freePacket(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av().freeFrame(&frame); }
};
struct ScalerFreer {
  void operator()(SwsContext* scaler) const { av().freeScaler(scaler); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Decoder = std::unique_ptr<AVCodecContext, CodecFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

ThumbnailResult noStill() {
  return ThumbnailResult{std::nullopt, std::string(report_text::kNoStill)};
}

bool tooLarge(std::int64_t width, std::int64_t height) {
  return width <= 0 || height <= 0 ||
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxSourcePixels;
}

Input openLocalFile(const std::string& path) {
  AVDictionary* options = nullptr;
  // The file itself and nothing else: a playlist, a reference movie or a
  // concatenation list inside it cannot reach the network or another file.
  av().dictSet(&options, "protocol_whitelist", "file", 0);
  // "file:" keeps a colon in the path from naming a protocol.
  const std::string url = "file:" + path;
  AVFormatContext* context = nullptr;
  const int opened = av().openInput(&context, url.c_str(), nullptr, &options);
  av().dictFree(&options);
  if (opened < 0) {
    return nullptr;
  }
  return Input(context);
}

// The first stream that is a moving picture; cover art (an attached
// picture, as audio files carry) does not count.
AVStream* pictureStream(AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return stream;
    }
  }
  return nullptr;
}

Decoder openDecoder(const AVStream* stream) {
  const AVCodec* codec = av().findDecoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return nullptr;
  }
  Decoder decoder(av().allocCodec(codec));
  if (!decoder || av().parametersToContext(decoder.get(), stream->codecpar) < 0) {
    return nullptr;
  }
  // One thread, the caller's: a report needs one frame, not a pool.
  decoder->thread_count = 1;
  // libavcodec refuses a frame of more pixels than this itself, before it
  // allocates one, whatever a later header in the stream claims.
  decoder->max_pixels = static_cast<std::int64_t>(kMaxSourcePixels);
  if (av().openCodec(decoder.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return decoder;
}

// Moves to the first keyframe at or after kStillAtSeconds when the video
// lasts longer than that; otherwise (or when the seek fails) reading starts
// from the video's first frame.
void seekToStill(AVFormatContext* input, AVStream* stream) {
  const double seconds =
      input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0.0;
  if (seconds <= kStillAtSeconds || stream->time_base.num <= 0 || stream->time_base.den <= 0) {
    return;
  }
  const std::int64_t target = av().rescale(
      static_cast<std::int64_t>(kStillAtSeconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
  if (av().seekFrame(input, stream->index, target, 0) < 0) {
    av().seekFrame(input, stream->index, 0, AVSEEK_FLAG_BACKWARD);
  }
}

// Decodes until the first whole frame, reading at most kMaxStillPackets
// packets. Null when there is none.
Frame firstFrame(AVFormatContext* input, const AVStream* stream, AVCodecContext* decoder) {
  Packet packet(av().allocPacket());
  Frame frame(av().allocFrame());
  if (!packet || !frame) {
    return nullptr;
  }
  bool draining = false;
  for (int read = 0; read < kMaxStillPackets;) {
    if (!draining) {
      const int got = av().readFrame(input, packet.get());
      ++read;
      if (got < 0) {
        // The end of the file, or bytes the demuxer cannot read past: what
        // the decoder still holds may give the frame.
        draining = true;
        if (av().sendPacket(decoder, nullptr) < 0) {
          return nullptr;
        }
      } else {
        const bool ours = packet->stream_index == stream->index;
        const int sent = ours ? av().sendPacket(decoder, packet.get()) : 0;
        av().unrefPacket(packet.get());
        // A damaged packet is skipped: the next keyframe may still decode.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          return nullptr;
        }
      }
    }
    const int received = av().receiveFrame(decoder, frame.get());
    if (received == 0) {
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) == 0) {
        return frame;
      }
      av().unrefFrame(frame.get());
      continue;
    }
    if (received == AVERROR_EOF || (draining && received == AVERROR(EAGAIN))) {
      return nullptr;
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) {
      return nullptr;
    }
  }
  return nullptr;
}

// The frame scaled straight into the thumbnail box (its pixels' own aspect
// ratio kept), then encoded as the image thumbnail is.
ThumbnailResult scaled(const AVFrame* frame) {
  double shownWidth = frame->width;
  const AVRational aspect = frame->sample_aspect_ratio;
  if (aspect.num > 0 && aspect.den > 0) {
    shownWidth = frame->width * av_q2d(aspect);
  }
  const double scale =
      std::min({1.0, static_cast<double>(kThumbnailMaxWidth) / shownWidth,
                static_cast<double>(kThumbnailMaxHeight) / static_cast<double>(frame->height)});
  const int width =
      std::clamp(static_cast<int>(std::lround(shownWidth * scale)), 1, kThumbnailMaxWidth);
  const int height =
      std::clamp(static_cast<int>(std::lround(frame->height * scale)), 1, kThumbnailMaxHeight);
  Scaler scaler(av().scaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                            width, height, AV_PIX_FMT_BGR0, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) {
    return noStill();
  }
  const int stride = width * 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  if (av().scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
      height) {
    return noStill();
  }
  ThumbnailResult result = thumbnailOfPixels(pixels.data(), width, height, stride);
  if (!result.thumbnail) {
    return noStill();
  }
  return result;
}

}  // namespace

ThumbnailResult stillOfVideoFile(const std::string& path) {
  if (package::avDecodeApi() == nullptr) {
    return noStill();
  }
  try {
    Input input = openLocalFile(path);
    if (!input) {
      return noStill();
    }
    AVStream* stream = pictureStream(input.get());
    if (stream == nullptr) {
      // Headers say what streams there are; a file whose headers are read
      // and name no picture is sound (audio), not a video without a still.
      return ThumbnailResult{};
    }
    if (tooLarge(stream->codecpar->width, stream->codecpar->height)) {
      return noStill();
    }
    Decoder decoder = openDecoder(stream);
    if (!decoder) {
      return noStill();
    }
    seekToStill(input.get(), stream);
    Frame frame = firstFrame(input.get(), stream, decoder.get());
    if (!frame || tooLarge(frame->width, frame->height)) {
      return noStill();
    }
    return scaled(frame.get());
  } catch (const std::bad_alloc&) {
    return noStill();
  }
}

}  // namespace sigilmark::report
