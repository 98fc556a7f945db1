// libav's libraries, opened on first use instead of linked.
//
// With what they bring (every codec library of the distribution's build, some
// hundred shared objects) libavformat, libavutil, libavcodec and libswscale
// would be loaded by every start of the verifier and the window, which need them
// only for a damaged MP4/MOV's timeline (domain/export/media_timeline.h) and
// a video's still in a report (report/report_still.h). Each library is opened
// by the soname of the headers compiled against and stays open for the life
// of the process; the functions used are resolved once. Whoever opens them
// first also silences libav's log: a damaged file's complaints would land on
// the verifier's standard error and the window's terminal, and the callers
// say in one sentence what matters.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace sigilmark::package {

// The functions used, as pointers into the opened libraries.
struct AvApi {
  // libavformat
  decltype(&::avformat_alloc_context) allocContext;
  decltype(&::avformat_free_context) freeContext;
  decltype(&::avformat_open_input) openInput;
  decltype(&::avformat_close_input) closeInput;
  decltype(&::avio_alloc_context) allocIo;
  decltype(&::avio_context_free) freeIo;
  decltype(&::av_find_input_format) findInputFormat;
  decltype(&::avformat_index_get_entries_count) indexCount;
  decltype(&::avformat_index_get_entry) indexEntry;
  decltype(&::av_read_frame) readFrame;
  decltype(&::av_seek_frame) seekFrame;
  // libavutil
  decltype(&::av_malloc) malloc;
  decltype(&::av_free) free;
  decltype(&::av_freep) freep;
  decltype(&::av_dict_set) dictSet;
  decltype(&::av_dict_free) dictFree;
  decltype(&::av_log_set_level) setLogLevel;
  decltype(&::av_rescale_q) rescale;
  decltype(&::av_frame_alloc) allocFrame;
  decltype(&::av_frame_free) freeFrame;
  decltype(&::av_frame_unref) unrefFrame;
  // libavcodec and libswscale: set only in the decoding API.
  decltype(&::avcodec_find_decoder) findDecoder;
  decltype(&::avcodec_alloc_context3) allocCodec;
  decltype(&::avcodec_free_context) freeCodec;
  decltype(&::avcodec_parameters_to_context) parametersToContext;
  decltype(&::avcodec_open2) openCodec;
  decltype(&::avcodec_send_packet) sendPacket;
  decltype(&::avcodec_receive_frame) receiveFrame;
  decltype(&::av_packet_alloc) allocPacket;
  decltype(&::av_packet_free) freePacket;
  decltype(&::av_packet_unref) unrefPacket;
  decltype(&::sws_getContext) scaler;
  decltype(&::sws_freeContext) freeScaler;
  decltype(&::sws_scale) scale;
};

// libavformat and libavutil, for reading a container. Null when either
// library, or one of its functions above, is missing.
const AvApi* avFormatApi();

// All four libraries, for decoding and scaling as well. Null when any of
// them, or one of the functions above, is missing.
const AvApi* avDecodeApi();

}  // namespace sigilmark::package
