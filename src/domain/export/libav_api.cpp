/*
 * Fills tables of libav function pointers at run time, so the libraries are opened only when a
 * table is first asked for. The decode table starts as a copy of the format table, so decoding is
 * available only where the format functions are. A table is all or nothing: one missing library or
 * symbol makes its accessor return null.
 */
#include "domain/export/libav_api.h"

#include <dlfcn.h>

#include <optional>
#include <string>

namespace sigilmark::package {

namespace {

// lib<name>.so.<major>, kept open for the life of the process once opened.
void* openLibrary(const char* name, int major) {
  // The major comes from the headers compiled against, since libav may change structs and
  // functions between majors. A name "x" with major 7 gives "libx.so.7".
  const std::string soname = std::string("lib") + name + ".so." + std::to_string(major);
  return ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Looks up each function in one library; `all` stays true only while every
// one is found.
class Resolver {
 public:
  explicit Resolver(void* library) : _library(library) {}

  // Function is deduced from the field passed in. dlsym knows no types, so each name must be
  // paired with the field of its own signature.
  template <typename Function>
  void operator()(const char* name, Function& out) {
    // A library that did not open must not reach dlsym: in glibc a null handle is RTLD_DEFAULT,
    // which searches the whole process.
    void* const address = _library != nullptr ? ::dlsym(_library, name) : nullptr;
    out = reinterpret_cast<Function>(address);
    _all = _all && address != nullptr;
  }

  bool all() const { return _all; }

 private:
  void* _library;
  bool _all = true;
};

std::optional<AvApi> loadFormat() {
  AvApi api{};
  Resolver format(openLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR));
  Resolver util(openLibrary("avutil", LIBAVUTIL_VERSION_MAJOR));
  format("avformat_alloc_context", api.allocContext);
  format("avformat_free_context", api.freeContext);
  format("avformat_open_input", api.openInput);
  format("avformat_close_input", api.closeInput);
  format("avio_alloc_context", api.allocIo);
  format("avio_context_free", api.freeIo);
  format("av_find_input_format", api.findInputFormat);
  format("avformat_index_get_entries_count", api.indexCount);
  format("avformat_index_get_entry", api.indexEntry);
  format("av_read_frame", api.readFrame);
  format("av_seek_frame", api.seekFrame);
  util("av_malloc", api.malloc);
  util("av_free", api.free);
  util("av_freep", api.freep);
  util("av_dict_set", api.dictSet);
  util("av_dict_free", api.dictFree);
  util("av_log_set_level", api.setLogLevel);
  util("av_rescale_q", api.rescale);
  util("av_frame_alloc", api.allocFrame);
  util("av_frame_free", api.freeFrame);
  util("av_frame_unref", api.unrefFrame);
  if (!format.all() || !util.all()) {
    return std::nullopt;
  }
  // Comes after the check, as the pointer could be null before it. The level is global to the
  // loaded libavutil.
  api.setLogLevel(AV_LOG_QUIET);
  return api;
}

std::optional<AvApi> loadDecode() {
  const AvApi* base = avFormatApi();
  if (base == nullptr) {
    return std::nullopt;
  }
  AvApi api = *base;
  Resolver codec(openLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR));
  Resolver scale(openLibrary("swscale", LIBSWSCALE_VERSION_MAJOR));
  codec("avcodec_find_decoder", api.findDecoder);
  codec("avcodec_alloc_context3", api.allocCodec);
  codec("avcodec_free_context", api.freeCodec);
  codec("avcodec_parameters_to_context", api.parametersToContext);
  codec("avcodec_open2", api.openCodec);
  codec("avcodec_send_packet", api.sendPacket);
  codec("avcodec_receive_frame", api.receiveFrame);
  codec("av_packet_alloc", api.allocPacket);
  codec("av_packet_free", api.freePacket);
  codec("av_packet_unref", api.unrefPacket);
  scale("sws_getContext", api.scaler);
  scale("sws_freeContext", api.freeScaler);
  scale("sws_scale", api.scale);
  if (!codec.all() || !scale.all()) {
    return std::nullopt;
  }
  return api;
}

}  // namespace

const AvApi* avFormatApi() {
  // Initialised once, even when threads race here. A failed load is remembered too and not tried
  // again.
  static const std::optional<AvApi> api = loadFormat();
  return api ? &*api : nullptr;
}

const AvApi* avDecodeApi() {
  // The first call loads the format table as well, so the two accessors can be called in either
  // order.
  static const std::optional<AvApi> api = loadDecode();
  return api ? &*api : nullptr;
}

}  // namespace sigilmark::package
