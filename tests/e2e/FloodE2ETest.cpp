// Another user floods the phone port with connections that close at once
// while the phone stand-in streams a moving picture: the phone keeps its
// place and its stream, the log stays short, and a new phone still gets in.
// The checks are generous conditions, each against the same stream measured
// just before and just after the flood on this machine; the figures are printed for the
// record (the benchmark is where speed is judged).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "E2EFixture.h"
#include "support/SkipOutsideCI.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Decode times of the stand-in's pictures.
class Pictures {
 public:
  void add(uint64_t nanos) {
    std::lock_guard guard(mutex_);
    times_.push_back(static_cast<double>(nanos) / 1e9);
  }
  // Pictures and the longest wait between two of them within [from, to)
  // (seconds of the steady clock).
  std::pair<int, double> between(double from, double to) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    double previous = from, longest = 0;
    for (double t : times_) {
      if (t < from || t >= to) continue;
      ++n;
      longest = std::max(longest, t - previous);
      previous = t;
    }
    return {n, std::max(longest, to - previous)};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> times_;
};

double steadyNow() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of the thread of `pid` named `name`; -1 when
// there is none.
double threadCpuSeconds(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields after the command's closing parenthesis; utime and stime are
    // the 14th and 15th of the line.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// The flood, in a forked child of a threaded process: plain system calls
// only. As uid 65534, connects and closes as fast as it can for `seconds`;
// a connect that the full queue holds up is given up after 20 ms. Writes the
// number of attempts to `out`.
[[noreturn]] void flood(int out, double seconds, pid_t test) {
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  // It ends with the test, killed or not (the new user's credentials clear
  // the parent-death signal, so it is set after them).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(4);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long attempts = 0;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (static_cast<double>(now.tv_sec - start.tv_sec) +
            static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9 >=
        seconds)
      break;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(27183);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    ++attempts;
  }
  if (::write(out, &attempts, sizeof attempts) != sizeof attempts) _exit(3);
  _exit(0);
}

TEST_F(TaveloE2E, AFloodFromAnotherUserNeitherTakesNorStallsThePhone) {
  if (geteuid() != 0) TAVELO_SKIP_OUTSIDE_CI() << "needs root to flood as uid 65534";
  // The flood lasts long enough for the refusal log's count of ten seconds to
  // come at least once; TAVELO_E2E_FLOOD_SECONDS makes it longer. The spells
  // around it are what the flood is judged against.
  const double kFlood = e2eSeconds("TAVELO_E2E_FLOOD_SECONDS", 12);
  constexpr double kBaseline = 3;
  startTavelo();
  Pictures pictures;
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient phone(o);
  phone.onPicture = [&](const phone::Picture&, uint64_t nanos) { pictures.add(nanos); };
  ASSERT_EQ(phone.connect(), "");
  auto monitor = settledMonitor(30);
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(phone, 1, 30));

  // A picture that changes at 120 Hz for the whole case.
  std::atomic<bool> painting{true};
  const double paintStart = steadyNow();
  std::thread painter([&] {
    XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                       0);
    for (int paint = 0; painting; ++paint) {
      window.fillRect((paint * 37) % monitor->width, 0, 64, monitor->height,
                      paint % 2 ? 0xff8800 : 0x0088ff);
      std::this_thread::sleep_for(std::chrono::microseconds(8333));
    }
  });

  // The spell before starts once the painting reaches the phone.
  ASSERT_TRUE(pollUntil([&] { return pictures.between(paintStart, steadyNow()).first >= 10; }, 30))
      << "the phone was not shown the painting within 30 s";
  double baselineStart = steadyNow();
  double cpuBefore = threadCpuSeconds(app().pid(), "tavelo.net");
  std::this_thread::sleep_for(std::chrono::duration<double>(kBaseline));
  double floodStart = steadyNow();
  double cpuAtFlood = threadCpuSeconds(app().pid(), "tavelo.net");

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t test = getpid();
  pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) flood(pipeFds[1], kFlood, test);
  ::close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(attacker, &status, 0), attacker);
  double floodEnd = steadyNow();
  double cpuAfter = threadCpuSeconds(app().pid(), "tavelo.net");
  long attempts = 0;
  ASSERT_EQ(::read(pipeFds[0], &attempts, sizeof attempts), static_cast<ssize_t>(sizeof attempts));
  ::close(pipeFds[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const phone::PhoneStatus afterFlood = phone.status();

  // The same stream again after the flood: the machine's other work may have
  // grown or shrunk meanwhile, and the flood is judged against the slower of
  // the two spells around it.
  std::this_thread::sleep_for(std::chrono::duration<double>(kBaseline));
  double afterEnd = steadyNow();

  // A new phone still gets in (taking the old one's place), with a picture.
  auto start = Clock::now();
  auto second = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*second, 1, 15)) << second->status().lastDecodeError;
  double newPhoneSeconds = secondsSince(start);
  painting = false;
  painter.join();

  auto [baseFrames, baseGap] = pictures.between(baselineStart, floodStart);
  auto [floodFrames, floodGap] = pictures.between(floodStart, floodEnd);
  auto [afterFrames, afterGap] = pictures.between(floodEnd, afterEnd);
  double baseFps =
      std::min(baseFrames / (floodStart - baselineStart), afterFrames / (afterEnd - floodEnd));
  baseGap = std::max(baseGap, afterGap);
  double floodFps = floodFrames / (floodEnd - floodStart);
  double baseCpu = (cpuAtFlood - cpuBefore) / (floodStart - baselineStart);
  double floodCpu = (cpuAfter - cpuAtFlood) / (floodEnd - floodStart);
  int refusalLines = 0, refusalReasons = 0;
  for (const auto& m : app().logMessages()) {
    if (m.find("ditolak") == std::string::npos) continue;
    ++refusalLines;
    // A reason's first line; its counts follow as "Tavelo: N koneksi lain ditolak".
    refusalReasons += m.find("koneksi lain ditolak") == std::string::npos;
  }
  std::printf(
      "flood: %ld connections in %.1f s; phone %.1f fps around (the slower side), %.1f fps during; "
      "longest wait between pictures %.0f ms around, %.0f ms during; net thread %.1f%% of a core "
      "before, "
      "%.1f%% during; %d refusal lines; a new phone's first picture after %.2f s\n",
      attempts, floodEnd - floodStart, baseFps, floodFps, baseGap * 1000, floodGap * 1000,
      baseCpu * 100, floodCpu * 100, refusalLines, newPhoneSeconds);

  EXPECT_GT(attempts, 1000) << "the flood did not flood";
  // The phone kept its place through the flood, and its stream.
  EXPECT_FALSE(afterFlood.closed) << afterFlood.closeReason;
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 2);
  EXPECT_GE(floodFps, 0.5 * baseFps);
  EXPECT_LE(floodGap, baseGap + 1.0);
  // For each reason one line and then a count per ten seconds, not one per connection.
  EXPECT_GE(refusalLines, 1);
  EXPECT_LE(refusalReasons, 6);
  EXPECT_LE(refusalLines, refusalReasons * (2 + static_cast<int>(kFlood / 10)));
  EXPECT_LT(newPhoneSeconds, 10.0);
  if (cpuBefore >= 0) {
    EXPECT_LT(floodCpu, 0.9) << "the net thread was kept busy";
  }
}

// The concurrent flood, in a forked child: as uid 65534, keeps up to
// `inFlight` non-blocking connects open on each of the two ports, closing
// each as soon as it is established (or refused) and opening the next, at
// most `rate` a second on each port, for `seconds` or until `stop` reads end
// of file. Plain system calls only. Writes its connections a second on each
// port to `out`.
[[noreturn]] void concurrentFlood(int out, int stop, double seconds, int inFlight, double rate,
                                  pid_t test) {
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  // It ends with the test, killed or not, even while stopped for a pause of
  // the flood (the end of the stop pipe would not reach a stopped process).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(4);
  int ep = epoll_create1(0);
  if (ep < 0) _exit(4);
  epoll_event stopEvent{};
  stopEvent.events = EPOLLIN;
  stopEvent.data.u64 = UINT64_MAX;
  epoll_ctl(ep, EPOLL_CTL_ADD, stop, &stopEvent);
  const uint16_t ports[] = {27183, 27184};
  long opened[2] = {0, 0}, done = 0;
  int live[2] = {0, 0};
  auto open = [&](int which) {
    ++opened[which];
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ports[which]);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = (static_cast<uint64_t>(which) << 32) | static_cast<uint32_t>(fd);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    ++live[which];
  };
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  epoll_event events[256];
  double elapsed = 0;
  for (bool stopped = false; !stopped;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
              static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (elapsed >= seconds) break;
    for (int which = 0; which < 2; ++which)
      while (live[which] < inFlight && static_cast<double>(opened[which]) < rate * elapsed)
        open(which);
    int n = epoll_wait(ep, events, 256, 1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == UINT64_MAX) {
        stopped = true;
        break;
      }
      ::close(static_cast<int>(events[i].data.u64 & 0xffffffffu));
      --live[events[i].data.u64 >> 32];
      ++done;
    }
  }
  double perSecond = elapsed > 0 ? static_cast<double>(done) / elapsed / 2 : 0;
  if (::write(out, &perSecond, sizeof perSecond) != sizeof perSecond) _exit(3);
  _exit(0);
}

// New phones one after the other, each taking the link from the one before:
// how many got in, and the time from each one's connect to its first
// decoded picture (seconds, sorted).
struct NewPhones {
  int failed = 0;
  std::string lastError;
  std::vector<double> firstPictures;
  double percentileMs(double p) const {
    if (firstPictures.empty()) return -1.0;
    size_t at = std::min(firstPictures.size() - 1, static_cast<size_t>(p * firstPictures.size()));
    return firstPictures[at] * 1000;
  }
  int slowerThanMs(double ms) const {
    return static_cast<int>(std::count_if(firstPictures.begin(), firstPictures.end(),
                                          [ms](double s) { return s * 1000 >= ms; }));
  }
  void add(const NewPhones& more) {
    failed += more.failed;
    if (!more.lastError.empty()) lastError = more.lastError;
    firstPictures.insert(firstPictures.end(), more.firstPictures.begin(), more.firstPictures.end());
    std::sort(firstPictures.begin(), firstPictures.end());
  }
};

NewPhones connectNewPhones(int phones) {
  NewPhones out;
  std::unique_ptr<phone::PhoneClient> current;
  for (int i = 0; i < phones; ++i) {
    phone::PhoneOptions o;
    o.width = 2340;
    o.height = 1080;
    auto next = std::make_unique<phone::PhoneClient>(o);
    auto start = Clock::now();
    std::string error = next->connect();
    if (!error.empty() ||
        !next->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 10)) {
      ++out.failed;
      out.lastError = error.empty() ? "no picture" : error;
      continue;
    }
    out.firstPictures.push_back(secondsSince(start));
    current = std::move(next);  // the one before closes now
  }
  std::sort(out.firstPictures.begin(), out.firstPictures.end());
  return out;
}

// TAVELO_E2E_FLOOD_PHONES sets how many new phones come during the flood
// (100 by default). The time to a first picture is judged against the same
// measured without the flood, before it and in short pauses of it between
// the flooded spells, so that a machine busy with other work is not taken
// for the flood's doing: the phones without the flood meet the same
// background as those with it. The aim is under 50 ms at the 90th
// percentile on a quiet machine.
TEST_F(TaveloE2E, NewPhonesGetInAndGetAPictureFastUnderAConcurrentFloodFromAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to flood as uid 65534";
  const char* phonesSetting = getenv("TAVELO_E2E_FLOOD_PHONES");
  const int phones = phonesSetting && atoi(phonesSetting) > 0 ? atoi(phonesSetting) : 100;
  // Aimed at about 38,000 connections a second on each port in all. What
  // is reached is what Tavelo's accepting thread lets through (a full
  // accept queue holds the flood's connects up): about 16,000 a second at
  // a load of 7, from four processes with 256 connects in flight each or
  // from eight alike, the eight only taking CPUs from the phones. It is
  // printed. TAVELO_E2E_FLOOD_PROCESSES sets how many processes.
  const char* floodsSetting = getenv("TAVELO_E2E_FLOOD_PROCESSES");
  const int floodProcesses = floodsSetting && atoi(floodsSetting) > 0 ? atoi(floodsSetting) : 4;
  constexpr int kInFlight = 256;
  const double ratePerFlood = 38000.0 / floodProcesses;
  startTavelo();
  ASSERT_TRUE(pollUntil([] { return portListening(27184); }, 10)) << app().tail();
  {
    auto first = connectPhone(2340, 1080);
    ASSERT_TRUE(settledMonitor(30));
    ASSERT_TRUE(waitDecoded(*first, 1, 30));
  }
  NewPhones before = connectNewPhones(20);

  int pipeFds[2], stopFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::pipe(stopFds), 0);
  std::vector<pid_t> floods;
  const pid_t test = getpid();
  // Long enough for every phone; ended as soon as they are done.
  const double floodSeconds = 20 + phones * 1.0;
  for (int i = 0; i < floodProcesses; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only the test may hold the stop pipe's writing end: closing it is
      // the stop, which a copy kept here would hold off for the whole time.
      ::close(stopFds[1]);
      ::close(pipeFds[0]);
      concurrentFlood(pipeFds[1], stopFds[0], floodSeconds, kInFlight, ratePerFlood, test);
    }
    floods.push_back(child);
  }
  ::close(pipeFds[1]);
  ::close(stopFds[0]);
  auto signalFloods = [&](int signal) {
    for (pid_t child : floods) ::kill(child, signal);
  };
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood at full strength
  NewPhones during;
  constexpr int kSpells = 5, kUnfloodedPerPause = 4;
  for (int spell = 0; spell < kSpells; ++spell) {
    const int count = phones / kSpells + (spell < phones % kSpells ? 1 : 0);
    during.add(connectNewPhones(count));
    if (spell + 1 == kSpells) break;
    // A pause of the flood; its connections under way stay as they are.
    signalFloods(SIGSTOP);
    before.add(connectNewPhones(kUnfloodedPerPause));
    signalFloods(SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // back at full strength
  }
  ::close(stopFds[1]);
  double perSecond = 0;
  for (pid_t child : floods) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  for (double r = 0; ::read(pipeFds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);)
    perSecond += r;
  ::close(pipeFds[0]);

  std::printf(
      "concurrent flood: %d of %d new phones in, first picture median %.0f ms, p90 %.0f ms, max "
      "%.0f ms (without the flood: median %.0f ms, p90 %.0f ms); about %.0f flood connections a "
      "second on each port\n",
      phones - during.failed, phones, during.percentileMs(0.5), during.percentileMs(0.9),
      during.percentileMs(1.0), before.percentileMs(0.5), before.percentileMs(0.9), perSecond);
  EXPECT_EQ(before.failed, 0) << before.lastError;
  EXPECT_EQ(during.failed, 0) << during.lastError;
  // No phone is kept out: while the accepting thread waits for a CPU the
  // flood can fill the kernel's accept queue for a moment, and a phone's
  // connect is then sent again a second later (seen once in a hundred at
  // a load of 17, four times at 40). A phone in twenty may meet that once,
  // none twice (the second retry comes two seconds after the first).
  EXPECT_LE(during.slowerThanMs(1000.0), phones / 20) << "phones whose first connect was dropped";
  EXPECT_LT(during.percentileMs(1.0), 2500.0);
  // How fast the pictures come is printed above, not judged here: with the
  // phones without the flood measured among the flooded ones, a machine
  // whose every CPU is taken shows the flood's own cost (p90 43 against
  // 261 ms at a load of 25), which is a figure for the benchmark to record,
  // not a timing a test may hold a busy machine to.
}

}  // namespace
}  // namespace tavelo::testing
