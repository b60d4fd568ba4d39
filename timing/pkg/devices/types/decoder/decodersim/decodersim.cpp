#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace timing::devices::types::decoder::decodersim {

struct Simulator::Conn {
    int fd = -1;
    std::mutex writeMu;
    std::atomic<bool> open{true};
    int answered = 0;
    bool pushing = false;                            // under the simulator's mu_
    std::string lastAnswer;                          // the answer to the command before, for late answers; serve's own
    std::chrono::steady_clock::time_point lastAt{};  // when that command came; serve's own

    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
    void write(const std::string& bytes) {
        std::lock_guard lock(writeMu);
        std::size_t off = 0;
        while (off < bytes.size() && open.load()) {
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    void shut() {
        if (open.exchange(false)) ::shutdown(fd, SHUT_RDWR);
    }
};

Simulator::Simulator(std::string host, int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("decodersim: socket");
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("decodersim: cannot listen on " + host);
    }
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    SetProtocol(3.4f);
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

Simulator::~Simulator() {
    acceptor_.request_stop();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_ = {};
    DropConnections();
    std::vector<Server> servers;
    {
        std::lock_guard lock(mu_);
        servers.swap(servers_);
    }
    servers.clear();
    ::close(listener_);
}

std::map<std::string, std::vector<std::string>> Simulator::DefaultAnswers(float v) {
    const std::string ver = fmt::format("{:.1f}", v);
    std::map<std::string, std::vector<std::string>> answers = {
        {"GETSTATUS",
         {"GETSTATUS;2024-06-01;10:00:00.000;1;1111;1;3;1;47.5,9.25;1;80;35.5;40.25;865;0;5;1;HIGH;1;0;1;2;0;0;17;12.5;"
          "7.25;100"}},
        {"GETCONFIG;GENERAL;BOXNAME", {"GETCONFIG;GENERAL;BOXNAME;Start;D-1234"}},
        {"GETCONFIG;UPLOAD;CUSTNO", {"GETCONFIG;UPLOAD;CUSTNO;42"}},
        {"GETFIRMWAREVERSION", {"GETFIRMWAREVERSION;4.2.1"}},
        {"GETCONFIG;GENERAL;TIMEZONE", {"GETCONFIG;GENERAL;TIMEZONE;Europe/Berlin"}},
        {"GETSYSTIME", {"GETSYSTIME;2024-06-01;10:00:00.000;+02:00"}},
        {"GETACTIVESTATUS", {"GETACTIVESTATUS"}},
        {"PASSINGS", {"PASSINGS;17;3"}},
        {"GETCONFIG;DETECTION;DEADTIME", {"GETCONFIG;DETECTION;DEADTIME;5"}},
        {"GETCONFIG;DETECTION;REACTIONTIME", {"GETCONFIG;DETECTION;REACTIONTIME;2"}},
        {"GETCONFIG;DETECTION;NOTIFICATION", {"GETCONFIG;DETECTION;NOTIFICATION;BEEP"}},
        {"GETUHFINFO", {"GETUHFINFO;EU;1,865.7;2,866.3"}},
        {"GETINTERFACES", {"GETINTERFACES;eth0,1,2;wlan0,0,0;usb0,0,1;ppp0,0,0"}},
        {"LISTFILES", {"LISTFILES;2;1,120,2024-05-31,08:00:00;2,17,2024-06-01,09:30:00"}},
        {"GETFILE;2;1;999999",
         {"GETFILE;2", "1;KX1;2024-06-01;09:31:00.000;0;3;80;;0", "2;KX2;2024-06-01;09:32:00.000;0;2;70;;0", ""}},
        {"SETPUSHPASSINGS;0;0", {"SETPUSHPASSINGS;0"}},
    };
    if (v == 0) {
        answers["SETPROTOCOL;<=3.4"] = {"SETPROTOCOL;UNKNOWN_VERSION"};
        answers["GETPROTOCOL"] = {"GETPROTOCOL;1.4;1.0;1.8"};
        answers["SETPROTOCOL;1.8"] = {"SETPROTOCOL;1.8"};
    } else if (v < 2.3f) {
        answers["SETPROTOCOL;<=3.4"] = {"SETPROTOCOL;" + ver};
    } else {
        answers["SETPROTOCOL;<=3.4"] = {"SETPROTOCOL;" + ver + ";1.0;" + ver};
    }
    return answers;
}

void Simulator::SetProtocol(float v) {
    auto answers = DefaultAnswers(v);
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
}

void Simulator::SetAnswer(const std::string& command, std::vector<std::string> lines) {
    std::lock_guard lock(mu_);
    answers_[command] = std::move(lines);
}

void Simulator::SetDelay(const std::string& command, std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delays_[command] = delay;
}

void Simulator::SetBacklog(Backlog order, unsigned seed) {
    std::lock_guard lock(mu_);
    backlog_ = order;
    rng_.seed(seed);
}

void Simulator::LateAnswers(bool on) {
    std::lock_guard lock(mu_);
    late_ = on;
}

void Simulator::CloseAfter(int n) {
    std::lock_guard lock(mu_);
    closeAfter_ = n;
    for (auto& c : conns_) c->answered = 0;
}

std::vector<std::string> Simulator::answerFor(const std::string& command, std::chrono::milliseconds& delay) {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    if (auto d = delays_.find(command); d != delays_.end()) delay = d->second;
    if (delayMax_.count() > 0) delay += std::chrono::milliseconds(rng_() % (delayMax_.count() + 1));
    if (files_) {
        if (auto a = fileAnswer(command)) return *a;
    }
    if (!file_.empty() && command == "PASSINGS") return {"PASSINGS;" + std::to_string(file_.size()) + ";3"};
    if (auto a = answers_.find(command); a != answers_.end()) return a->second;
    if (command.starts_with("SETPUSHPASSINGS;1;")) return {"SETPUSHPASSINGS;1"};
    const std::string head = command.substr(0, command.find(';'));
    return {head + ";OK"};
}

std::optional<std::vector<std::string>> Simulator::fileAnswer(const std::string& command) const {
    if (command == "PASSINGS") return std::vector<std::string>{fmt::format("PASSINGS;{};{}", file_.size(), fileNo_)};
    if (command == "GETSTATUS") {
        auto a = answers_.find(command);
        if (a == answers_.end() || a->second.size() != 1) return std::nullopt;
        // The seventh field is the current file's number.
        std::string line = a->second.front();
        std::size_t at = 0;
        for (int i = 0; i < 6 && at != std::string::npos; ++i) at = line.find(';', at + 1);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t end = line.find(';', at + 1);
        line.replace(at + 1, (end == std::string::npos ? line.size() : end) - at - 1, std::to_string(fileNo_));
        return std::vector<std::string>{line};
    }
    const auto entry = [](std::int64_t no, std::size_t last) {
        return fmt::format("{},{},2024-06-01,09:00:00", no, last);
    };
    if (command == "LISTFILES") {
        std::string line = fmt::format("LISTFILES;{}", older_.size() + 1);
        for (const auto& [no, lines] : older_) line += ";" + entry(no, lines.size());
        line += ";" + entry(fileNo_, file_.size());
        return std::vector<std::string>{line};
    }
    if (command.starts_with("GETFILE;") && command.ends_with(";1;999999")) {
        const std::int64_t no = std::atoll(command.c_str() + 8);
        const std::vector<std::string>* lines = no == fileNo_ ? &file_ : nullptr;
        if (auto f = older_.find(no); f != older_.end()) lines = &f->second;
        if (!lines) return std::vector<std::string>{"GETFILE;ERROR", ""};
        std::vector<std::string> out{fmt::format("GETFILE;{}", no)};
        for (std::size_t i = 0; i < lines->size(); ++i) {
            if (no != fileNo_ || !held(static_cast<std::int64_t>(i) + 1)) out.push_back((*lines)[i]);
        }
        out.emplace_back();
        return out;
    }
    return std::nullopt;
}

void Simulator::NewFile() {
    std::lock_guard lock(mu_);
    files_ = true;
    older_[fileNo_] = std::move(file_);
    file_.clear();
    ++fileNo_;
}

void Simulator::Wipe() {
    {
        std::lock_guard lock(mu_);
        files_ = true;
        older_.clear();
        file_.clear();
    }
    DropConnections();
}

std::int64_t Simulator::FileNumber() const {
    std::lock_guard lock(mu_);
    return fileNo_;
}

void Simulator::acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop.stop_requested()) return;
            continue;
        }
        // Lines go out as they are written, as a decoder's do: held back for the peer's acknowledgement,
        // a line written right after another waits up to 40 ms.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        ++accepted_;
        std::lock_guard lock(mu_);
        if (refuse_) {
            c->shut();
            continue;
        }
        conns_.push_back(c);
        // Tasks of connections that ended are joined here: each keeps its thread until then, and a
        // simulator that outlives tens of thousands of connections (a fuzz search) would run out.
        std::erase_if(servers_, [](const Server& s) { return s.done->load(); });
        auto done = std::make_shared<std::atomic<bool>>(false);
        servers_.push_back(Server{std::jthread([this, c, done] {
                                      serve(c);
                                      done->store(true);
                                  }),
                                  done});
    }
}

void Simulator::serve(std::shared_ptr<Conn> c) {
    std::string buf;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
            std::string command = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!command.empty() && command.back() == '\r') command.pop_back();
            std::chrono::milliseconds delay{0};
            const std::vector<std::string> lines = answerFor(command, delay);
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            std::string out;
            for (const std::string& l : lines) out.append(l).append("\n");
            std::string stale;
            {
                // An answer is still on its way when the next command follows within a second.
                const auto now = std::chrono::steady_clock::now();
                const bool onItsWay = now - c->lastAt < std::chrono::seconds(1);
                c->lastAt = now;
                std::lock_guard lock(mu_);
                const bool random = backlog_ == Backlog::kRandom;
                if (((late_ && onItsWay) || (random && rng_() % 3 == 0)) && lines.size() == 1) stale = c->lastAnswer;
            }
            if (lines.size() == 1) c->lastAnswer = out;
            if (!command.starts_with("SETPUSHPASSINGS;")) {
                if (!stale.empty()) c->write(stale);
                if (!out.empty()) c->write(out);
            } else {
                // The file from the asked number on, then every new passing; under the lock, so that a
                // passing added meanwhile cannot overtake them.
                std::lock_guard lock(mu_);
                const std::string rest = command.substr(std::string_view("SETPUSHPASSINGS;").size());
                c->pushing = rest.starts_with("1;");
                std::vector<std::string> catchUp;
                if (c->pushing && resend_) {
                    const std::int64_t from = std::max<std::int64_t>(1, std::atoll(rest.c_str() + 2));
                    for (std::size_t i = static_cast<std::size_t>(from - 1); i < file_.size(); ++i) {
                        if (!held(static_cast<std::int64_t>(i) + 1)) catchUp.push_back("#P;" + file_[i] + "\n");
                    }
                }
                std::size_t before = 0;
                if (backlog_ == Backlog::kBeforeAnswer) before = catchUp.size();
                if (backlog_ == Backlog::kRandom) before = rng_() % (catchUp.size() + 1);
                std::string all;
                for (std::size_t i = 0; i < before; ++i) all += catchUp[i];
                all += stale + out;
                for (std::size_t i = before; i < catchUp.size(); ++i) all += catchUp[i];
                if (!all.empty()) c->write(all);
            }
            bool close;
            {
                std::lock_guard lock(mu_);
                close = closeAfter_ > 0 && ++c->answered >= closeAfter_;
            }
            if (close) {
                c->shut();
                break;
            }
        }
    }
    c->open.store(false);
    std::lock_guard lock(mu_);
    std::erase(conns_, c);
}

void Simulator::Push(const std::string& line) { SendRaw(line + "\n"); }

void Simulator::SendRaw(const std::string& bytes) {
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard lock(mu_);
        conns = conns_;
    }
    for (auto& c : conns) c->write(bytes);
}

std::int64_t Simulator::AddPassing(const std::string& fields) {
    std::lock_guard lock(mu_);
    const auto n = static_cast<std::int64_t>(file_.size() + 1);
    file_.push_back(std::to_string(n) + ";" + fields);
    if (held(n)) return n;
    const std::string line = "#P;" + file_.back() + "\n";
    bool sent = false;
    for (auto& c : conns_) {
        if (c->pushing && c->open.load()) {
            c->write(line);
            sent = true;
        }
    }
    if (sent) sent_.push_back(n);
    return n;
}

void Simulator::HoldBack(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mu_);
    heldFrom_ = from;
    heldTo_ = to;
}

void Simulator::Release() {
    std::lock_guard lock(mu_);
    std::string lines;
    std::vector<std::int64_t> numbers;
    for (std::int64_t n = std::max<std::int64_t>(heldFrom_, 1); n <= heldTo_ && n <= std::int64_t(file_.size()); ++n) {
        lines += "#P;" + file_[static_cast<std::size_t>(n - 1)] + "\n";
        numbers.push_back(n);
    }
    heldFrom_ = 0;
    heldTo_ = -1;
    bool sent = false;
    for (auto& c : conns_) {
        if (c->pushing && c->open.load() && !lines.empty()) {
            c->write(lines);
            sent = true;
        }
    }
    if (sent) sent_.insert(sent_.end(), numbers.begin(), numbers.end());
}

void Simulator::SetResend(bool on) {
    std::lock_guard lock(mu_);
    resend_ = on;
}

void Simulator::DelayAnswers(std::chrono::milliseconds max) {
    std::lock_guard lock(mu_);
    delayMax_ = max;
}

std::vector<std::int64_t> Simulator::Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

void Simulator::Refuse(bool on) {
    std::lock_guard lock(mu_);
    refuse_ = on;
}

void Simulator::DropConnections() {
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard lock(mu_);
        conns = conns_;
    }
    for (auto& c : conns) c->shut();
}

std::vector<std::string> Simulator::Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
}

int Simulator::Count(const std::string& command) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
}

void Simulator::ClearCommands() {
    std::lock_guard lock(mu_);
    commands_.clear();
}

int Simulator::OpenConnections() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(conns_.size());
}

std::string Simulator::AliveText(const std::string& deviceID) { return "#ZV;ALIVE;ZVSYS0;" + deviceID; }

void Simulator::SendAlive(const std::string& text, int port, const std::string& fromHost) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromHost.c_str(), &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

}  // namespace timing::devices::types::decoder::decodersim
