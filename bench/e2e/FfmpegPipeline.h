#pragma once
// The plain pipeline a Linux user would put together to watch one screen
// region elsewhere: `ffmpeg -f x11grab` of the region -> libx264 ultrafast
// zerolatency -> H.264 over TCP on loopback -> FFmpeg's decoder. The
// receiving end runs in this process, in one of two framings: a raw H.264
// byte stream, which FFmpeg's parser cuts into access units (it releases one
// only when the next begins: a frame of hold-back), or NUT with a flush after
// every packet, which libavformat's demuxer hands over a frame at a time, as
// Tavelo's packets are. Either way the access units go to the same low-delay
// decoder the phone stand-in uses.
//
// The receiving thread calls onPicture; everything else is the owner's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "PeerListener.h"
#include "e2e/harness/ChildProcess.h"
#include "phone/lib/H264Decoder.h"
#include "phone/lib/Picture.h"

namespace tavelo::bench {

class FfmpegPipeline {
 public:
  struct Options {
    std::string display;  // ":41"
    int x = 0, y = 0, width = 0, height = 0;
    int fps = 60;
    std::vector<int> cpus;  // pin ffmpeg (and the receiving thread) here; empty: any
    std::string logFile;
    bool nut = false;  // NUT framing instead of the raw byte stream
    // Another program that grabs and encodes (wf-recorder on sway): its
    // arguments up to the output, to which the receiving end's URL is
    // added; empty: ffmpeg grabbing `display` at the region. Its
    // environment entries are added.
    std::vector<std::string> sender;
    std::map<std::string, std::string> env;
  };

  FfmpegPipeline() = default;
  ~FfmpegPipeline();

  // Starts listening and ffmpeg; empty on success, otherwise why not.
  std::string start(const Options& options);
  void stop();

  // The ffmpeg command line, for the table.
  const std::vector<std::string>& command() const { return command_; }
  pid_t pid() const { return ffmpeg_.pid(); }
  uint64_t pictures() const { return pictures_; }

  // Receiving thread: each decoded picture and the steady-clock ns when done.
  std::function<void(const phone::Picture&, uint64_t)> onPicture;

 private:
  void receive(std::vector<int> cpus);
  void parseRaw(phone::H264Decoder& decoder, phone::Picture& picture);
  void demuxNut(phone::H264Decoder& decoder, phone::Picture& picture);
  void decode(phone::H264Decoder& decoder, std::span<const uint8_t> accessUnit,
              phone::Picture& picture);

  PeerListener listener_;
  int client_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> pictures_{0};
  bool nut_ = false;
  std::thread receiver_;
  testing::ChildProcess ffmpeg_;
  std::vector<std::string> command_;
};

}  // namespace tavelo::bench
