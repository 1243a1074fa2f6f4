/*
 * Runs gst-launch-1.0 as a child process and decodes in this one what it sends over loopback TCP.
 * start() listens first, since the port goes into the command line, then starts the receiving
 * thread and last the child. receive() cuts the stream into RTP packets, gathers their payloads
 * into one access unit and decodes it at the marker bit. The waits on the socket watch stopping_,
 * which stop() sets and nothing resets, so an object serves one run. onPicture has to be set
 * before start(), as the receiving thread reads it without a lock.
 */
#include "GstreamerPipeline.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "phone/lib/H264Decoder.h"
#include "phone/lib/PhoneClient.h"

namespace tavelo::bench {
namespace {

// Reads exactly `n` bytes; false when the stream ended or the pipeline stops.
bool readExactly(int fd, uint8_t* out, size_t n, const std::atomic<bool>& stopping) {
  // The 100 ms poll bounds how long a silent stream can hide `stopping`. Asking for 0 bytes
  // succeeds at once.
  size_t have = 0;
  while (have < n && !stopping) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t got = ::recv(fd, out + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return have == n;
}

// RTP's H.264 payload (RFC 6184) into an Annex B access unit: single NAL
// units, STAP-A aggregates and FU-A fragments.
void depayload(const uint8_t* p, size_t n, std::vector<uint8_t>& unit) {
  static const uint8_t kStart[] = {0, 0, 0, 1};
  if (n < 1) return;
  // The low five bits are the NAL type: 0x65 gives 5, a unit that is copied whole behind a start
  // code.
  int type = p[0] & 0x1f;
  if (type >= 1 && type <= 23) {
    unit.insert(unit.end(), kStart, kStart + 4);
    unit.insert(unit.end(), p, p + n);
  } else if (type == 24) {
    // Each unit in the aggregate follows its 16-bit big-endian size; a size that runs past the
    // packet ends the loop and keeps the units before it.
    for (size_t at = 1; at + 2 <= n;) {
      size_t size = static_cast<size_t>(p[at] << 8 | p[at + 1]);
      at += 2;
      if (at + size > n) break;
      unit.insert(unit.end(), kStart, kStart + 4);
      unit.insert(unit.end(), p + at, p + at + size);
      at += size;
    }
  } else if (type == 28 && n >= 2) {
    // Only the first fragment gets a start code and a rebuilt NAL header: the top three bits of
    // the first byte and the type from the second, so 0x7c 0x85 gives 0x60 | 0x05 = 0x65. Later
    // fragments just append what follows those two bytes.
    bool first = (p[1] & 0x80) != 0;
    if (first) {
      unit.insert(unit.end(), kStart, kStart + 4);
      unit.push_back(static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f)));
    }
    unit.insert(unit.end(), p + 2, p + n);
  }
}

}  // namespace

GstreamerPipeline::~GstreamerPipeline() { stop(); }

std::string GstreamerPipeline::missing(bool pipeWire) {
  for (const char* element : {pipeWire ? "pipewiresrc" : "ximagesrc", "videoconvert", "x264enc",
                              "rtph264pay", "rtpstreampay", "tcpclientsink"}) {
    std::string command = std::string("gst-inspect-1.0 ") + element + " >/dev/null 2>&1";
    // A missing gst-inspect-1.0 fails the same way, so then the first element is the one named.
    if (std::system(command.c_str()) != 0) return std::string("GStreamer element ") + element;
  }
  return {};
}

std::string GstreamerPipeline::start(const Options& o) {
  int port = listener_.listen();
  if (port == 0) return "cannot listen on loopback";
  auto n = [](int v) { return std::to_string(v); };
  // ximagesrc counts the end pixel in: x = 100 and width = 1280 make endx 1379.
  std::vector<std::string> source = {"ximagesrc",
                                     "display-name=" + o.display,
                                     "startx=" + n(o.x),
                                     "starty=" + n(o.y),
                                     "endx=" + n(o.x + o.width - 1),
                                     "endy=" + n(o.y + o.height - 1),
                                     "use-damage=false",
                                     "!",
                                     "video/x-raw,framerate=" + n(o.fps) + "/1"};
  if (o.pipeWireNode != 0) {
    // The size asked for is the virtual monitor's; Mutter sends a frame
    // when it drew one, at most `fps` a second.
    source = {"pipewiresrc", "path=" + std::to_string(o.pipeWireNode), "!",
              "video/x-raw,width=" + n(o.width) + ",height=" + n(o.height) + ",framerate=[0/1," +
                  n(o.fps) + "/1]"};
  }
  std::vector<std::string> command = {"gst-launch-1.0", "-q"};
  command.insert(command.end(), source.begin(), source.end());
  std::vector<std::string> rest = {"!",
                                   "videoconvert",
                                   "n-threads=2",
                                   "!",
                                   "video/x-raw,format=I420",
                                   "!",
                                   "x264enc",
                                   "tune=zerolatency",
                                   "speed-preset=ultrafast",
                                   "bitrate=" + n(o.kbps),
                                   "!",
                                   "rtph264pay",
                                   "config-interval=-1",
                                   "!",
                                   "rtpstreampay",
                                   "!",
                                   "tcpclientsink",
                                   "host=127.0.0.1",
                                   "port=" + n(port)};
  command.insert(command.end(), rest.begin(), rest.end());
  // The thread gets its own copy of the CPU list, since `o` belongs to the caller. It already runs
  // if the child then fails to start; stop(), which the destructor calls too, ends it.
  receiver_ = std::thread([this, cpus = o.cpus] { receive(cpus); });
  testing::ChildProcess::Options po;
  po.outputFile = o.logFile;
  po.cpus = o.cpus;
  po.env = o.env;
  gst_ = testing::ChildProcess(command, po);
  if (!gst_.started()) return gst_.error();
  return {};
}

void GstreamerPipeline::stop() {
  // The flag goes first so that the thread leaves its polls; the join comes before the listener
  // closes because accept() uses that descriptor.
  stopping_ = true;
  gst_.stop(2);
  if (receiver_.joinable()) receiver_.join();
  listener_.close();
}

void GstreamerPipeline::receive(std::vector<int> cpus) {
  int client = listener_.accept(cpus, stopping_);
  if (client < 0) return;
  phone::H264Decoder decoder;
  phone::Picture picture;
  std::vector<uint8_t> packet, unit;
  uint8_t length[2];
  while (!stopping_ && readExactly(client, length, 2, stopping_)) {
    // The length before each packet is big-endian: 0x05 0xdc is 1500 bytes.
    packet.resize(static_cast<size_t>(length[0] << 8 | length[1]));
    if (!readExactly(client, packet.data(), packet.size(), stopping_)) break;
    if (packet.size() < 12 || (packet[0] >> 6) != 2) continue;
    // The fixed 12 bytes, 4 for each contributing source, then any extension: 4 bytes plus its
    // length in 32-bit words. Two sources and a one-word extension make 12 + 8 + 4 + 4 = 28.
    size_t header = 12 + 4 * static_cast<size_t>(packet[0] & 0x0f);
    if ((packet[0] & 0x10) != 0 && packet.size() >= header + 4) {
      header += 4 + 4 * static_cast<size_t>(packet[header + 2] << 8 | packet[header + 3]);
    }
    if (header > packet.size()) continue;
    size_t end = packet.size();
    if ((packet[0] & 0x20) != 0 && end > header) end -= packet[end - 1];  // padding
    if (end > header) depayload(packet.data() + header, end - header, unit);
    bool marker = (packet[1] & 0x80) != 0;
    // Payloads pile up in `unit` until the marker; it is emptied after each decode, whether or not
    // a picture came out.
    if (!marker || unit.empty()) continue;
    auto r = decoder.decode(unit, 0, picture);
    unit.clear();
    if (r.picture && onPicture) onPicture(picture, phone::steadyNanos());
  }
  ::close(client);
}

}  // namespace tavelo::bench
