/*
 * Runs a child process that encodes a screen region, and decodes what it sends back over a
 * loopback TCP connection. start() listens, builds the command line around the port, then launches
 * the receiving thread and the child. That thread accepts one connection and cuts the stream into
 * access units in parseRaw() or demuxNut(), both of which feed decode(). stopping_ is the shared
 * signal that ends its loops, and client_ is touched by that thread alone. Set onPicture before
 * start(), since the thread reads it without a lock.
 */
#include "FfmpegPipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "phone/lib/H264Decoder.h"
#include "phone/lib/PhoneClient.h"

namespace tavelo::bench {

FfmpegPipeline::~FfmpegPipeline() { stop(); }

std::string FfmpegPipeline::start(const Options& o) {
  int port = listener_.listen();
  if (port == 0) return "cannot listen on loopback";
  // The grab source joins display and offset: ":41" with x 100 and y 200 gives ":41+100,200".
  command_ = {"ffmpeg",      "-hide_banner",
              "-loglevel",   "error",
              "-f",          "x11grab",
              "-framerate",  std::to_string(o.fps),
              "-video_size", std::to_string(o.width) + "x" + std::to_string(o.height),
              "-i",          o.display + "+" + std::to_string(o.x) + "," + std::to_string(o.y),
              "-c:v",        "libx264",
              "-preset",     "ultrafast",
              "-tune",       "zerolatency",
              "-pix_fmt",    "yuv420p"};
  nut_ = o.nut;
  if (!o.sender.empty()) {
    // This replaces the whole command, but nut_ still follows o.nut, so a custom sender must write
    // the framing that o.nut selects.
    command_ = o.sender;
  } else if (o.nut) {
    command_.insert(command_.end(), {"-flush_packets", "1", "-f", "nut"});
  } else {
    command_.insert(command_.end(), {"-f", "h264"});
  }
  command_.push_back("tcp://127.0.0.1:" + std::to_string(port));
  // The CPU list is captured by value because the thread can outlive the caller's options. It is
  // already running if the child then fails to start; stop() or the destructor ends it.
  receiver_ = std::thread([this, cpus = o.cpus] { receive(cpus); });
  testing::ChildProcess::Options po;
  po.outputFile = o.logFile;
  po.cpus = o.cpus;
  po.env = o.env;
  ffmpeg_ = testing::ChildProcess(command_, po);
  if (!ffmpeg_.started()) return ffmpeg_.error();
  return {};
}

// The flag goes up first so that the receive loops can end, and the listener closes only after the
// join because receive() uses it. After an explicit stop() the thread is no longer joinable, so
// the destructor does not join twice.
void FfmpegPipeline::stop() {
  stopping_ = true;
  ffmpeg_.stop(2);
  if (receiver_.joinable()) receiver_.join();
  listener_.close();
}

void FfmpegPipeline::receive(std::vector<int> cpus) {
  client_ = listener_.accept(cpus, stopping_);
  if (client_ < 0) return;
  phone::H264Decoder decoder;
  phone::Picture picture;
  if (nut_) {
    demuxNut(decoder, picture);
  } else {
    parseRaw(decoder, picture);
  }
  ::close(client_);
  client_ = -1;
}

// An access unit that yields no picture is not counted. The callback gets a reference to the one
// Picture that the next decode reuses, and a time taken after decoding.
void FfmpegPipeline::decode(phone::H264Decoder& decoder, std::span<const uint8_t> accessUnit,
                            phone::Picture& picture) {
  auto r = decoder.decode(accessUnit, 0, picture);
  if (r.picture) {
    ++pictures_;
    if (onPicture) onPicture(picture, phone::steadyNanos());
  }
}

void FfmpegPipeline::parseRaw(phone::H264Decoder& decoder, phone::Picture& picture) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVCodecContext* parseCtx = avcodec_alloc_context3(codec);
  std::vector<uint8_t> buffer(1 << 20);
  while (!stopping_) {
    pollfd p{client_, POLLIN, 0};
    // The 100 ms timeout bounds how long a silent connection can delay noticing stopping_.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(client_, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    const uint8_t* data = buffer.data();
    int left = static_cast<int>(n);
    // One read may hold several access units or part of one. If 5000 bytes arrive and the parser
    // uses 3000 to complete a unit, the next pass offers it the remaining 2000; outSize stays 0
    // while a unit is incomplete.
    while (left > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      int used = av_parser_parse2(parser, parseCtx, &out, &outSize, data, left, AV_NOPTS_VALUE,
                                  AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      left -= used;
      if (outSize > 0) decode(decoder, {out, static_cast<size_t>(outSize)}, picture);
    }
  }
  av_parser_close(parser);
  avcodec_free_context(&parseCtx);
}

namespace {

struct Socket {
  int fd;
  const std::atomic<bool>* stopping;
};

// Read callback for libavformat. Stopping, a closed connection and a receive error all become end
// of file, which is what gets a blocked av_read_frame() to return.
int readSocket(void* opaque, uint8_t* buf, int size) {
  auto* s = static_cast<Socket*>(opaque);
  while (!*s->stopping) {
    pollfd p{s->fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(s->fd, buf, static_cast<size_t>(size), 0);
    return n > 0 ? static_cast<int>(n) : AVERROR_EOF;
  }
  return AVERROR_EOF;
}

}  // namespace

void FfmpegPipeline::demuxNut(phone::H264Decoder& decoder, phone::Picture& picture) {
  Socket socket{client_, &stopping_};
  const int size = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(size));
  AVIOContext* io = avio_alloc_context(buffer, size, 0, &socket, readSocket, nullptr, nullptr);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  format->flags |= AVFMT_FLAG_NOBUFFER;
  AVDictionary* options = nullptr;
  // The stream's header says all there is; no probing of packets, which
  // would hold the first frames back.
  av_dict_set(&options, "probesize", "32", 0);
  av_dict_set(&options, "analyzeduration", "0", 0);
  if (avformat_open_input(&format, nullptr, av_find_input_format("nut"), &options) == 0) {
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> joined;
    const AVCodecParameters* codec = format->streams[0]->codecpar;
    // The parameter sets travel once, in the header: in front of the first
    // access unit.
    bool first = true;
    while (!stopping_ && av_read_frame(format, packet) >= 0) {
      std::span<const uint8_t> unit(packet->data, static_cast<size_t>(packet->size));
      // With 40 bytes of extradata and a 1000-byte packet, the decoder gets 1040 bytes. The span
      // then points into joined, which therefore has to outlive the decode call.
      if (first && codec->extradata_size > 0) {
        joined.assign(codec->extradata, codec->extradata + codec->extradata_size);
        joined.insert(joined.end(), unit.begin(), unit.end());
        unit = joined;
        first = false;
      }
      decode(decoder, unit, picture);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  } else {
    avformat_free_context(format);
  }
  av_dict_free(&options);
  // A caller-supplied AVIOContext is not freed by closing the input. Its buffer is freed through
  // io because libavformat may have replaced the one allocated above.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace tavelo::bench
