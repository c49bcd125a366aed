// The peer of the frame benchmarks: the same job done directly with
// libavformat, libavcodec and libswscale, as a plain libav program does it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace peer {

constexpr int kOutWidth = 160, kOutHeight = 120;


// Opens path, decodes frame pos (counted from 0) and reduces it to
// kOutWidth x kOutHeight top-down BGR24 into out; false on any failure.
inline bool PeerFrame(const std::string& path, std::int64_t pos, std::vector<std::uint8_t>& out) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  bool ok = ctx && pkt && frame && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0;
  if (ok) {
    ctx->thread_count = 1;  // single-threaded, as the control's decoders run
    ok = avcodec_open2(ctx, codec, nullptr) >= 0 && av_seek_frame(fmt, index, pos, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  bool done = false, draining = false;
  std::int64_t shown = -1;  // the display number of the last picture out
  while (ok && !done) {
    if (!draining) {
      int r = av_read_frame(fmt, pkt);
      if (r < 0) {
        draining = true;
        r = avcodec_send_packet(ctx, nullptr);
      } else {
        if (pkt->stream_index == index) r = avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
      }
      if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) ok = false;
    }
    while (ok && !done) {
      const int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) {
        ok = false;
        break;
      }
      // AVI stores decode times only: a decoder holding back has_b_frames
      // pictures gives the one shown has_b_frames chunks earlier.
      shown = frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts - ctx->has_b_frames : shown + 1;
      if (shown >= pos) {
        sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), kOutWidth,
                             kOutHeight, AV_PIX_FMT_BGR24, SWS_AREA, nullptr, nullptr, nullptr);
        out.resize(std::size_t{kOutWidth} * 3 * kOutHeight);
        std::uint8_t* planes[1] = {out.data()};
        const int strides[1] = {kOutWidth * 3};
        ok = sws && sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) == kOutHeight;
        done = true;
      }
      av_frame_unref(frame);
    }
    if (draining && !done) ok = false;
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return ok && done;
}

}  // namespace peer
