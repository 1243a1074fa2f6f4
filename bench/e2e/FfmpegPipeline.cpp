#include "FfmpegPipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "phone/lib/H264Decoder.h"
#include "phone/lib/PhoneClient.h"

namespace tavelo::bench {

FfmpegPipeline::~FfmpegPipeline() { stop(); }

std::string FfmpegPipeline::start(const Options& o) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 1) != 0) {
    return "cannot listen on loopback";
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  command_ = {"ffmpeg",
              "-hide_banner",
              "-loglevel",
              "error",
              "-f",
              "x11grab",
              "-framerate",
              std::to_string(o.fps),
              "-video_size",
              std::to_string(o.width) + "x" + std::to_string(o.height),
              "-i",
              o.display + "+" + std::to_string(o.x) + "," + std::to_string(o.y),
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-tune",
              "zerolatency",
              "-pix_fmt",
              "yuv420p",
              "-f",
              "h264",
              "tcp://127.0.0.1:" + std::to_string(port)};
  receiver_ = std::thread([this, cpus = o.cpus] { receive(cpus); });
  testing::ChildProcess::Options po;
  po.outputFile = o.logFile;
  po.cpus = o.cpus;
  ffmpeg_ = testing::ChildProcess(command_, po);
  if (!ffmpeg_.started()) return ffmpeg_.error();
  return {};
}

void FfmpegPipeline::stop() {
  stopping_ = true;
  ffmpeg_.stop(2);
  if (receiver_.joinable()) receiver_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void FfmpegPipeline::receive(std::vector<int> cpus) {
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) break;
  }
  if (stopping_) return;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVCodecContext* parseCtx = avcodec_alloc_context3(codec);
  phone::H264Decoder decoder;
  phone::Picture picture;
  std::vector<uint8_t> buffer(1 << 20);
  while (!stopping_) {
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(client_, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    const uint8_t* data = buffer.data();
    int left = static_cast<int>(n);
    while (left > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      int used = av_parser_parse2(parser, parseCtx, &out, &outSize, data, left, AV_NOPTS_VALUE,
                                  AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      data += used;
      left -= used;
      if (outSize > 0) {
        auto r =
            decoder.decode(std::span<const uint8_t>(out, static_cast<size_t>(outSize)), 0, picture);
        if (r.picture) {
          ++pictures_;
          if (onPicture) onPicture(picture, phone::steadyNanos());
        }
      }
    }
  }
  av_parser_close(parser);
  avcodec_free_context(&parseCtx);
  ::close(client_);
  client_ = -1;
}

}  // namespace tavelo::bench
